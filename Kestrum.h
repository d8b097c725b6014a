#pragma once

#include "meterlink/metertimings.h"
#include "telegram/TelegramDisplay.h"
#include "telegram/TelegramField.h"
#include "ui_Kestrum_Form.h"

#include <QWidget>

// The program's title, shown centred by leading blanks.
extern const QString Titel;

// How long the scans wait. The defaults are the program's own; only tests
// set shorter ones, so that they need not wait out the real times.
struct ScanTimings {
    // The connect time-out (5 s) and the length of a capture (1 s).
    MeterTimings meter;
    // How long Scan once waits for a telegram block before it gives up.
    int scanoncems = 30000;
    // The length of one unit of the interval field: a second.
    int intervalunitms = 1000;
};

// The one window: the form's widgets under their object names, the display
// operations that fill the rows, and the three scan handlers.
class MainWindow : public QWidget, public Ui_Form {
    Q_OBJECT

public:
    // Builds the form, centres it under the mouse pointer, shows the
    // picture, fills host and port from the settings file, hides all rows,
    // sets icon and title, shows itself and wires the scan buttons.
    MainWindow();

    // Shows field in row 1 to 26 and processes pending events; any other
    // row number does nothing at all.
    void SetForm(int row, const TelegramField &field);

    // "Scan once": commits and saves host and port, reads one telegram and
    // shows it.
    void on_PBScan();
    // "Scan continue": shows telegram after telegram, pausing the interval
    // between reads, until a stop is requested.
    void on_PBScanC();
    // "Stop Scan": requests the continuous scan to stop.
    void on_PBScanCS();

    // The times the scans started from this window wait.
    ScanTimings scantimings;
};

// Moves window so that its frame is centred on the screen under the mouse.
void center(QWidget &window);

// Clears the meter type and hides all 26 rows; row texts stay.
void Schoon(MainWindow &window);

// Hides the rows numbered above lastrow; row texts stay.
void hiderowsafter(MainWindow &window, int lastrow);

// The work of "Scan once" with a non-empty host field: commits and saves
// host and port, clearing the rows when the host or the port changed, then
// waits up to 30 seconds (timings.scanoncems) for a whole telegram block and
// shows it, hiding the rows it did not fill. Tells the user why when no block
// came.
void scanonce(MainWindow &window, const ScanTimings &timings = {});

// The loop of "Scan continue" on the current settings, until a stop is
// requested, the window closes, the peer closes or the interval is no whole
// number of seconds; tells the user why when it ends on a failure. Each pass
// shows the oldest whole telegram block that waits, or reads one capture
// (at most about 1 second) and shows the oldest that completed in it, hiding
// the rows it did not fill; then it pauses the interval (in units of
// timings.intervalunitms, a second). With interval 0 every telegram is shown
// once, in order; before a pause, the telegrams that wait behind the one
// shown are dropped, so after the pause the oldest that came during it is
// shown.
void scancontinuously(MainWindow &window, const ScanTimings &timings = {});

// Hands every pending event of this thread to its receiver; returns when
// none is left.
void processpending();

// titel preceded by (100 - length) / 2 blanks, none when that is not positive.
QString windowtitle(const QString &titel);

// The display operations of window, for a telegram walk.
TelegramDisplay windowdisplay(MainWindow &window);

// Sets QT_XCB_GL_INTEGRATION to "none" unless the user has set it (even
// to an empty text), so that Qt's X11 platform does not load the OpenGL
// stack: nothing in the window draws with OpenGL, and without it the
// program starts sooner and takes far less memory. Has an effect only when
// called before the application object is created.
void skipopengl();

// Makes Liberation Sans (Arial's metrics; Arial where it is missing) the
// family of the application's default font, keeping the platform's size,
// weight and style: at the form's sizes it draws every caption and button
// text whole, where a wider default family cuts them off. Widgets and rich
// texts that name a font or size of their own keep it. Call after the
// application object is created and before the window is built.
void usedefaultfont();

// The program's entry: "kestrum --version" prints its version and ends; otherwise
// fixes the paths, keeps Qt off OpenGL, creates the
// application, sets its default font, creates the window and runs the event
// loop; returns its result.
int runkestrum(int argc, char **argv);
