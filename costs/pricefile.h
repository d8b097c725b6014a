#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Prices that change through the day, from a file: the ENTSO-E transparency
// platform's day-ahead prices (XML) or lines "start,price" (CSV).
//
// Contract: pure; bytes in, quarter-hour prices out. Every price is kept per
// clock-aligned quarter hour (UTC seconds, a multiple of 900), in EUR per
// kWh; a quarter hour takes the price of the interval that holds it, so an
// hourly price is the price of its four quarters. Negative prices are kept.
// A quarter hour no interval holds has no price (never zero).
//
// ENTSO-E: a Publication_MarketDocument of type A44 in EUR per MWH; each
// TimeSeries' Periods have a timeInterval (UTC) and a resolution (PT15M,
// PT30M or PT60M); Point position n (from 1) is the n-th interval from the
// start. Curve type A03 leaves out a position that repeats the price before
// it: the price holds until the next position given or the interval's end.
// Curve type A01 (or none) gives every position; one left out is a gap.
// Where two series hold the same quarter hour, the finer resolution wins
// (a PT15M series over a PT60M one); of two of the same resolution the
// first in the file.
//
// CSV: one price per line "START,PRICE": START in ISO 8601 with its offset
// or Z ("2025-10-26T02:00:00+01:00"), PRICE in EUR per kWh with a '.'; a
// first line that does not start with a digit is a heading; blank lines and
// lines starting with '#' are skipped. A line's price holds until the next
// line's start, at most one hour; the last line holds as long as the one
// before it (an hour in a file of one line). Starts must rise and fall on
// quarter hours.
//
// Bad input never crashes: a file that is no such document, a time or number
// that does not read, or more than maximumpricequarters quarter hours gives
// an error naming what and where (the CSV line, the XML line) and no prices.

constexpr std::size_t maximumpricequarters = 11 * 366 * 96;  // eleven years

class PriceSeries {
public:
    // The price of the quarter hour starting at quarterstart (UTC seconds,
    // rounded down to its quarter hour), EUR per kWh; none where no price
    // was given.
    std::optional<double> at(std::int64_t utcseconds) const;

    bool empty() const { return prices.empty(); }
    std::size_t size() const { return prices.size(); }
    std::int64_t first() const { return prices.empty() ? 0 : prices.front().first; }
    std::int64_t last() const { return prices.empty() ? 0 : prices.back().first; }

    // Builds a series from quarter-hour prices in any order; of two for one
    // quarter hour the first is kept. Starts must be multiples of 900.
    static PriceSeries fromquarters(std::vector<std::pair<std::int64_t, double>> quarters);

private:
    std::vector<std::pair<std::int64_t, double>> prices;  // sorted by start, one per quarter
};

// Reads an ENTSO-E day-ahead document. False with error otherwise.
bool readentsoeprices(const QByteArray &xml, PriceSeries &prices, QString &error);

// Reads CSV price lines. False with error ("line N: ...") otherwise.
bool readcsvprices(const QByteArray &csv, PriceSeries &prices, QString &error);

// Reads the price file at path, as XML when its first non-blank byte is '<'
// and as CSV otherwise. Errors start with the path.
bool readpricefile(const QString &path, PriceSeries &prices, QString &error);
