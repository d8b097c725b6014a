/*
 * Builds the main window, fills its rows and starts the program. runkestrum prepares the
 * environment and the application, then constructs a MainWindow, whose constructor loads the saved
 * settings and connects the buttons to the scan handlers. A scan walks a telegram through the
 * callbacks of windowdisplay, which lead to SetForm for each row; hiderowsafter then removes the
 * rows left over. Everything runs on one thread, so processpending is what lets the window repaint
 * and take clicks during a scan.
 */
#include "Kestrum.h"

#include "settings/settings.h"
#include "telegram/valuetext.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstring>

const QString Titel = QStringLiteral("Kestrum 21 juni 2022");

namespace {

constexpr int rowcount = 26;

// The three tables run in the same order: index k holds the widgets of row k + 1. They store
// pointers to members, so one table serves whichever window is applied to it.
QLineEdit *Ui_Form::*const descriptionfields[rowcount] = {
    &Ui_Form::N01, &Ui_Form::N02, &Ui_Form::N03, &Ui_Form::N04, &Ui_Form::N05, &Ui_Form::N06, &Ui_Form::N07, &Ui_Form::N08, &Ui_Form::N09, &Ui_Form::N10, &Ui_Form::N11, &Ui_Form::N12, &Ui_Form::N13, &Ui_Form::N14, &Ui_Form::N15, &Ui_Form::N16, &Ui_Form::N17, &Ui_Form::N18, &Ui_Form::N19, &Ui_Form::N20, &Ui_Form::N21, &Ui_Form::N22, &Ui_Form::N23, &Ui_Form::N24, &Ui_Form::N25, &Ui_Form::N26};
QLineEdit *Ui_Form::*const valuefields[rowcount] = {
    &Ui_Form::V01, &Ui_Form::V02, &Ui_Form::V03, &Ui_Form::V04, &Ui_Form::V05, &Ui_Form::V06, &Ui_Form::V07, &Ui_Form::V08, &Ui_Form::V09, &Ui_Form::V10, &Ui_Form::V11, &Ui_Form::V12, &Ui_Form::V13, &Ui_Form::V14, &Ui_Form::V15, &Ui_Form::V16, &Ui_Form::V17, &Ui_Form::V18, &Ui_Form::V19, &Ui_Form::V20, &Ui_Form::V21, &Ui_Form::V22, &Ui_Form::V23, &Ui_Form::V24, &Ui_Form::V25, &Ui_Form::V26};
QLabel *Ui_Form::*const unitlabels[rowcount] = {
    &Ui_Form::L01, &Ui_Form::L02, &Ui_Form::L03, &Ui_Form::L04, &Ui_Form::L05, &Ui_Form::L06, &Ui_Form::L07, &Ui_Form::L08, &Ui_Form::L09, &Ui_Form::L10, &Ui_Form::L11, &Ui_Form::L12, &Ui_Form::L13, &Ui_Form::L14, &Ui_Form::L15, &Ui_Form::L16, &Ui_Form::L17, &Ui_Form::L18, &Ui_Form::L19, &Ui_Form::L20, &Ui_Form::L21, &Ui_Form::L22, &Ui_Form::L23, &Ui_Form::L24, &Ui_Form::L25, &Ui_Form::L26};

void showpicture(QLabel &label)
{
    // A missing or unreadable picture leaves the label as the form set it up.
    if (!QFileInfo::exists(picturepath()))
        return;
    const QPixmap picture(picturepath());
    if (picture.isNull())
        return;
    label.setPixmap(picture.scaled(label.size(), Qt::KeepAspectRatio, Qt::FastTransformation));
    label.setAlignment(Qt::AlignCenter);
}

}  // namespace

MainWindow::MainWindow()
    : QWidget(nullptr)
{
    // This creates the widgets, so it must precede every line that uses one.
    setupUi(this);
    center(*this);
    showpicture(*Pic);
    Poort->setText(QStringLiteral("23"));
    Int->setText(QStringLiteral("0"));
    // When loading fails, the port 23 set above and the form's own host text stay.
    if (loadsettings()) {
        IP->setText(IPReader);
        Poort->setText(IPReaderPort);
    }
    Schoon(*this);
    setWindowIcon(QIcon(Icon));
    setWindowTitle(windowtitle(Titel));
    show();
    connect(PBScan, &QPushButton::clicked, this, &MainWindow::on_PBScan);
    connect(PBScanC, &QPushButton::clicked, this, &MainWindow::on_PBScanC);
    connect(PBScanCS, &QPushButton::clicked, this, &MainWindow::on_PBScanCS);
}

void MainWindow::SetForm(int row, const TelegramField &field)
{
    // Rows count from 1 and the tables from 0, so row 26 uses index 25.
    if (row < 1 || row > rowcount)
        return;
    QLineEdit *description = this->*descriptionfields[row - 1];
    QLineEdit *value = this->*valuefields[row - 1];
    QLabel *unit = this->*unitlabels[row - 1];
    description->show();
    value->show();
    unit->show();
    description->setText(field.description);
    value->setText(valuetext(field.value));
    // The unit comes from the network: never let it be read as markup.
    unit->setTextFormat(Qt::PlainText);
    unit->setText(field.unit);
    // Lets the row appear while the walk is still going on. Button clicks are delivered here too,
    // so a handler can run before SetForm returns.
    processpending();
}

void center(QWidget &window)
{
    const QPoint pointer = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(pointer);
    // No screen is found when the pointer lies outside all of them; without a primary screen
    // either, the window keeps its position.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->geometry().center());
    window.move(frame.topLeft());
}

void Schoon(MainWindow &window)
{
    window.MType->setText(QString());
    hiderowsafter(window, 0);
}

void hiderowsafter(MainWindow &window, int lastrow)
{
    // The number of the last row kept is also the index of the first one to hide: lastrow 3 hides
    // indexes 3 to 25, which are rows 4 to 26. A negative lastrow hides all.
    for (int k = qMax(lastrow, 0); k < rowcount; ++k) {
        (window.*descriptionfields[k])->hide();
        (window.*valuefields[k])->hide();
        (window.*unitlabels[k])->hide();
    }
}

void processpending()
{
    QCoreApplication::processEvents();
}

QString windowtitle(const QString &titel)
{
    // The 20 characters of Titel give (100 - 20) / 2 = 40 blanks.
    const int blanks = (100 - titel.size()) / 2;
    return QString(blanks > 0 ? blanks : 0, QLatin1Char(' ')) + titel;
}

TelegramDisplay windowdisplay(MainWindow &window)
{
    TelegramDisplay display;
    // The callbacks hold window by reference, so it must outlive the display and its copies.
    display.setmetertype = [&window](const QString &metertype) { window.MType->setText(metertype); };
    display.setform = [&window](int row, const TelegramField &field) { window.SetForm(row, field); };
    display.processevents = processpending;
    return display;
}

void skipopengl()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

void usedefaultfont()
{
    const QString family = QStringLiteral("Liberation Sans");
    QFont::insertSubstitution(family, QStringLiteral("Arial"));
    QFont font = QApplication::font();
    font.setFamily(family);
    QApplication::setFont(font);
}

int runkestrum(int argc, char **argv)
{
    // Answered before any display is opened, as the other tools answer it.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kestrum %s\n", KESTRUM_VERSION);
        return 0;
    }
    fixpaths();
    skipopengl();
    QApplication application(argc, argv);
    usedefaultfont();
    // Declared after application, so it is destroyed first, as Qt requires of widgets.
    MainWindow window;
    return application.exec();
}
