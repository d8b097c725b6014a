// Feeds arbitrary bytes to what the web server reads from a request itself:
// the route of a path, the report a query asks for and the credentials of a
// basic authentication header; checks what each promises of its answer.
//
// Input: the first byte picks the reader; the rest is its input (for the
// report query, four values separated by NUL bytes).

#include "web/webrequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), int(size - 1));
    switch (data[0] % 3) {
    case 0: {
        const WebTarget target = webtarget(input);
        const bool hasmeter = target.route == WebRoute::state || target.route == WebRoute::events
            || target.route == WebRoute::hour;
        // A meter's name from a path is always one a meter can have, and a
        // page file is never a path from the request.
        if (hasmeter != !target.meter.isEmpty() || (hasmeter && !webmetername(target.meter)))
            std::abort();
        if (target.route == WebRoute::page && (target.file.contains(QLatin1Char('/')) || target.file.contains(QLatin1String(".."))))
            std::abort();
        if (input.contains('\0') && target.route != WebRoute::none)
            std::abort();
        break;
    }
    case 1: {
        const QByteArray header = input.left(input.indexOf('\0') < 0 ? input.size() : input.indexOf('\0'));
        const std::optional<BasicCredentials> credentials = basiccredentials(header.constData());
        if (credentials && credentials->user.contains(':'))
            std::abort();
        break;
    }
    case 2: {
        const QList<QByteArray> parts = input.split('\0');
        WebReportQuery query;
        QString error;
        const auto part = [&parts](int index) {
            return index < parts.size() ? parts.at(index).constData() : static_cast<const char *>(nullptr);
        };
        const bool read = webreportquery(part(0), part(1), part(2), part(3), query, error);
        if (read == !error.isEmpty() && read)
            std::abort();
        if (read && ((!query.meter.isEmpty() && !webmetername(query.meter))
                     || (query.from.isValid() && query.to.isValid() && query.to < query.from)))
            std::abort();
        break;
    }
    }
    return 0;
}
