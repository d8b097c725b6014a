/*
 * Checks a form generated by Qt Designer's tools against tables of what it should be, and measures
 * whether its texts fit. A fresh form is built before each test and each data row and deleted
 * afterwards, so a test may hide fields or change a label without touching the next. The
 * application's font is set once before that, since the form's widgets take their family or whole
 * font from it. One part compares properties, creation order, stacking and tab order; the other
 * sets the size of a text, from measure(), against the room its widget leaves for it, from
 * textroom().
 */
#include "Kestrum.h"
#include "telegram/obiscodes.h"
#include "ui_Kestrum_Form.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

// The form built onto a plain widget, with the application's default font
// that the program sets at start-up: every child's name, class, place,
// size, font and caption, the order in which they are created, the keyboard
// focus chain that order gives, and that every caption, button text, row
// description and unit is drawn whole.
class TestForm : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before all tests, and init() and cleanup() around each test function
    // and each of its data rows.
    void initTestCase();
    void init();
    void cleanup();
    void topLevel();
    void widget_data();
    void widget();
    void creationOrder();
    void unitLabelLiesAboveIpCaption();
    void tabChainWithRowsHidden();
    void tabChainWithFirstRowsShown();
    void defaultFamilyIsLiberationSans();
    void textFits_data();
    void textFits();

private:
    // Owned by this class and valid from init() to cleanup().
    QWidget *form = nullptr;
    // Its pointers lead to children of form, so they are stale once cleanup() has deleted it,
    // until the next setupUi().
    Ui_Form ui;
};

namespace {

// The order matters beyond the names: siblings created later lie on top of earlier ones, and the
// tab chain follows it too. The three tests on stacking and tabbing rest on this list.
const char *const creationorder =
    "N01 N02 N04 N03 N05 N06 N08 N07 N10 N09 N11 N12 N14 N16 N13 N15 V03 V01 V04 V02 V09 V07 "
    "V16 V06 V10 V14 V05 V12 V11 V08 V13 V15 IP label_62 Int label_63 PBScanC PBScan PBScanCS "
    "GoIP N22 N23 N20 N24 N21 N19 N18 N17 N26 N25 V17 V25 V20 V24 V23 V21 V18 V26 V19 V22 L01 "
    "L02 L04 L03 L06 L08 L07 L05 L10 L13 L12 L11 L14 L09 L16 L15 L25 L19 L20 L23 L21 L22 L18 "
    "L24 L17 L26 label MType Poort label_64 Pic";

// y of the description field, the value field and the unit label of rows 1 to 26.
const int rowy[26][3] = {
    {45, 45, 50},    {69, 69, 75},    {94, 94, 100},   {120, 120, 125}, {145, 145, 150},
    {169, 169, 175}, {194, 194, 200}, {220, 220, 225}, {245, 245, 250}, {269, 269, 275},
    {294, 294, 300}, {320, 320, 325}, {345, 345, 350}, {370, 369, 375}, {394, 394, 400},
    {420, 420, 425}, {445, 444, 450}, {469, 470, 475}, {494, 495, 500}, {520, 519, 525},
    {545, 544, 550}, {569, 570, 575}, {594, 595, 600}, {620, 619, 625}, {645, 644, 650},
    {671, 670, 675}};

// Picks the group of checks that widget() makes; it travels through the data table as an int, so
// it needs no registration as a metatype.
enum class Look { Edit, Button, Label };

// The markup has to equal the form's to the character, as widget() compares the label's text as a
// string and not as rendered.
QString richcaption(const char *align, const char *text)
{
    return QStringLiteral("<html><head/><body><p align=\"%1\"><span style=\" font-size:12pt; "
                          "font-weight:600;\">%2</span></p></body></html>")
        .arg(QLatin1String(align), QLatin1String(text));
}

// The text the unit labels have before a unit is put in them, the same in all 26 rows.
const QString unitcaption = QStringLiteral(
    "<html><head/><body><p><span style=\" font-size:10pt;\">TextLabel</span></p></body></html>");

// The size that text takes when drawn: its advance, and the height of its ink.
struct TextSize {
    int width = 0;
    // From the top of the highest to the bottom of the lowest mark drawn, without the font's line
    // spacing. A label can be lower than a full line and still show its text whole.
    int inkheight = 0;
};

TextSize measure(const QFont &font, const QString &text)
{
    const QFontMetrics metrics(font);
    // The advance includes the space around the letters, so it is where a following letter would
    // start; the tight rectangle covers the ink alone.
    return {metrics.horizontalAdvance(text), metrics.tightBoundingRect(text).height()};
}

// A label's text as drawn: a rich text's widest paragraph, each of its
// fragments measured in the label's font as the fragment's format changes
// it (the captions set size and weight, the family comes from the label).
TextSize measure(const QLabel &label)
{
    // Follows QLabel's own choice: text that looks like markup is still drawn as it stands if the
    // format is set to plain, as textFits() does for units.
    if (!Qt::mightBeRichText(label.text()) || label.textFormat() == Qt::PlainText)
        return measure(label.font(), label.text());
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setHtml(label.text());
    TextSize size;
    // A block is a paragraph. Its fragments stand side by side, so their widths add up while the
    // highest gives the height: pieces 30 and 12 wide make 42. Between paragraphs the larger value
    // counts, so 42 and 50 give 50.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        TextSize line;
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const TextSize piece = measure(fragment.fragment().charFormat().font(), fragment.fragment().text());
            line.width += piece.width;
            line.inkheight = qMax(line.inkheight, piece.inkheight);
        }
        size.width = qMax(size.width, line.width);
        size.inkheight = qMax(size.inkheight, line.inkheight);
    }
    return size;
}

// The room a widget gives its text, as its style lays it out, cut to the
// part of the widget that lies inside the form.
QRect textroom(const QWidget &form, QWidget &widget)
{
    // Stays as it is for a label; buttons and line edits replace it with what their style leaves
    // inside the frame.
    QRect room = widget.contentsRect();
    if (auto *button = qobject_cast<QPushButton *>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    } else if (auto *edit = qobject_cast<QLineEdit *>(&widget)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        // The style takes the frame's width from the option, where it starts at 0; unset, the room
        // would come out too large by the frame on each side.
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        room = room.marginsRemoved(edit->textMargins());
        // QLineEdit keeps 2 pixels free on either side of its text.
        room.adjust(2, 0, -2, 0);
    }
    // The form's rectangle is moved into the widget's coordinates before the two are intersected.
    // The caption "label" starts at x 490 and is 211 wide, but the form ends at 689, so 199 pixels
    // of it count.
    return room & form.rect().translated(-widget.pos());
}

QStringList names(const QWidget &parent)
{
    QStringList result;
    // Direct children only, in the order in which Qt holds them, which is that of their creation
    // as long as none is raised or lowered.
    for (QObject *child : parent.children())
        result << child->objectName();
    return result;
}

}  // namespace

void TestForm::initTestCase()
{
    // Has to come before the first form is built, so that its widgets start out from this font.
    usedefaultfont();
}

void TestForm::init()
{
    // Without a parent, so the tests can show and activate it as a window of its own.
    form = new QWidget;
    ui.setupUi(form);
}

void TestForm::cleanup()
{
    // Deletes the children with it.
    delete form;
    form = nullptr;
}

void TestForm::topLevel()
{
    QCOMPARE(form->objectName(), QStringLiteral("Form"));
    QCOMPARE(form->size(), QSize(689, 699));
    QCOMPARE(form->windowTitle(), QStringLiteral("Form"));
    QCOMPARE(form->minimumSize(), QSize(0, 0));
    QCOMPARE(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // The three counts below add up to this, 56 + 31 + 4, so the form has no child of another
    // kind. The edits are two for each of 26 rows and four single ones; the labels are 26 units,
    // four captions and the picture.
    QCOMPARE(form->children().size(), 91);
    QCOMPARE(form->findChildren<QLineEdit *>().size(), 56);
    QCOMPARE(form->findChildren<QLabel *>().size(), 31);
    QCOMPARE(form->findChildren<QPushButton *>().size(), 4);
}

void TestForm::widget_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("look");
    QTest::addColumn<QString>("caption");

    // The widget's name also names the data row, so a failure tells which widget is wrong.
    auto add = [](const QString &name, const char *cls, QRect geometry, Look look,
                  const QString &caption) {
        QTest::newRow(qPrintable(name)) << name << QString::fromLatin1(cls) << geometry
                                        << int(look) << caption;
    };
    for (int row = 1; row <= 26; ++row) {
        // Padded to two digits as in the object names: row 7 gives 07, hence N07, V07 and L07.
        const QString number = QStringLiteral("%1").arg(row, 2, 10, QLatin1Char('0'));
        // The three parts of a row have heights of their own in rowy: row 14 has its description
        // at 370, its value at 369 and its unit at 375.
        add("N" + number, "QLineEdit", QRect(10, rowy[row - 1][0], 291, 21), Look::Edit, {});
        add("V" + number, "QLineEdit", QRect(305, rowy[row - 1][1], 161, 21), Look::Edit, {});
        add("L" + number, "QLabel", QRect(475, rowy[row - 1][2], 41, 16), Look::Label, unitcaption);
    }
    add("label", "QLabel", QRect(490, 5, 211, 26), Look::Label, richcaption("center", "Kestrum"));
    add("MType", "QLineEdit", QRect(95, 10, 231, 21), Look::Edit, {});
    add("label_62", "QLabel", QRect(510, 40, 26, 16), Look::Label, richcaption("right", "IP"));
    add("IP", "QLineEdit", QRect(540, 40, 131, 21), Look::Edit, {});
    add("label_64", "QLabel", QRect(545, 65, 66, 16), Look::Label, richcaption("right", "Port"));
    add("Poort", "QLineEdit", QRect(615, 65, 56, 21), Look::Edit, {});
    add("label_63", "QLabel", QRect(545, 120, 66, 16), Look::Label, richcaption("right", "interval"));
    add("Int", "QLineEdit", QRect(615, 120, 56, 21), Look::Edit, {});
    add("GoIP", "QPushButton", QRect(545, 150, 126, 26), Look::Button, "Open IP");
    add("PBScan", "QPushButton", QRect(545, 185, 126, 23), Look::Button, "Scan once");
    add("PBScanC", "QPushButton", QRect(545, 215, 126, 23), Look::Button, "Scan continue");
    add("PBScanCS", "QPushButton", QRect(545, 245, 126, 26), Look::Button, "Stop Scan");
    // The picture's label has no text at this point.
    add("Pic", "QLabel", QRect(535, 300, 141, 186), Look::Label, QString());
}

void TestForm::widget()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(int, look);
    QFETCH(QString, caption);

    QWidget *widget = form->findChild<QWidget *>(name);
    QVERIFY(widget);
    // A direct child, so the geometry compared below is relative to the form.
    QCOMPARE(widget->parent(), form);
    // The exact class name, not a base class; the static_casts in the switch rely on this check
    // having passed.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->geometry(), geometry);
    QVERIFY(widget->styleSheet().isEmpty());

    switch (Look(look)) {
    case Look::Edit: {
        auto *edit = static_cast<QLineEdit *>(widget);
        QCOMPARE(edit->font().family(), QStringLiteral("Courier New"));
        QCOMPARE(edit->font().pointSize(), 10);
        QVERIFY(!edit->font().bold());
        QCOMPARE(edit->alignment(), Qt::AlignCenter);
        QVERIFY(!edit->isReadOnly());
        QVERIFY(edit->text().isEmpty());
        QVERIFY(edit->inputMask().isEmpty());
        // With neither mask nor validator, what is put into a field is not restricted or
        // reformatted.
        QVERIFY(!edit->validator());
        break;
    }
    case Look::Button: {
        auto *button = static_cast<QPushButton *>(widget);
        QCOMPARE(button->font().pointSize(), 12);
        QVERIFY(button->font().bold());
        // 75 is bold on the weight scale of Qt 5, which runs to 99.
        QCOMPARE(button->font().weight(), 75);
        // Size and weight are the button's own, while the family comes from the application's
        // font.
        QCOMPARE(button->font().family(), QApplication::font().family());
        QCOMPARE(button->text(), caption);
        break;
    }
    case Look::Label: {
        auto *label = static_cast<QLabel *>(widget);
        QCOMPARE(label->text(), caption);
        // The label keeps the application's font unchanged; the size and weight of a caption come
        // from its markup.
        QCOMPARE(label->font(), QApplication::font());
        // What a QLabel has by default. Captions are centred or set to the right by their
        // paragraph's align attribute, not by this property.
        QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        break;
    }
    }
}

void TestForm::creationOrder()
{
    // Compares the whole list, so a missing or additional child fails here as well as a changed
    // order.
    QCOMPARE(names(*form), QString::fromLatin1(creationorder).split(QLatin1Char(' ')));
}

void TestForm::unitLabelLiesAboveIpCaption()
{
    // childAt() passes over widgets that are not visible, so the form is shown first.
    form->show();
    // L01 covers x 475 to 515 and y 50 to 65, label_62 x 510 to 535 and y 40 to 55. They share 6
    // by 6 pixels from (510, 50), where L01 wins as the later one. The point (512, 45) lies above
    // L01 and belongs to label_62 alone.
    QCOMPARE(form->childAt(512, 52), ui.L01);
    QCOMPARE(form->childAt(512, 45), ui.label_62);
    QCOMPARE(ui.L01->geometry().intersected(ui.label_62->geometry()), QRect(510, 50, 6, 6));
}

void TestForm::tabChainWithRowsHidden()
{
    // The pattern takes the 52 fields of the rows and leaves IP, Int, MType and Poort.
    for (QLineEdit *edit : form->findChildren<QLineEdit *>(QRegularExpression("^[NV]\\d\\d$")))
        edit->hide();
    form->show();
    form->activateWindow();
    // Keyboard focus needs an active window; without this wait focusWidget() could still be null.
    QVERIFY(QTest::qWaitForWindowActive(form));
    // Hidden fields and labels are skipped, and the rest follows in order of creation. IP stands
    // at both ends because the chain is a ring: Tab from Poort leads back to it.
    const QList<QWidget *> expected = {ui.IP,      ui.Int,  ui.PBScanC, ui.PBScan, ui.PBScanCS,
                                       ui.GoIP,    ui.MType, ui.Poort,  ui.IP};
    QCOMPARE(QApplication::focusWidget(), ui.IP);
    for (int step = 1; step < expected.size(); ++step) {
        // The key goes to the widget that has the focus at that moment, so each step starts from
        // where the last one led.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected[step]);
    }
}

void TestForm::tabChainWithFirstRowsShown()
{
    for (QLineEdit *edit : form->findChildren<QLineEdit *>(QRegularExpression("^[NV]\\d\\d$"))) {
        // The digits after the letter: V03 gives 03, and so 3.
        const int row = edit->objectName().mid(1).toInt();
        edit->setVisible(row <= 4);
    }
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    // Creation order again, not order on screen, so N04 comes before N03 and V03 before V01. After
    // V02 the remaining value fields are hidden and IP is next.
    const QList<QWidget *> expected = {ui.N01, ui.N02, ui.N04, ui.N03, ui.V03,
                                       ui.V01, ui.V04, ui.V02, ui.IP,  ui.Int};
    QCOMPARE(QApplication::focusWidget(), ui.N01);
    for (int step = 1; step < expected.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected[step]);
    }
}

void TestForm::defaultFamilyIsLiberationSans()
{
    // QFontInfo names the font that is really used, whereas QFont::family() repeats what was asked
    // for. If the font were not installed, this line would fail.
    QCOMPARE(QFontInfo(QApplication::font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(QFontInfo(ui.PBScanC->font()).family(), QStringLiteral("Liberation Sans"));
    // Here the requested name is compared, so the test does not depend on Courier New being
    // installed.
    QCOMPARE(ui.N01->font().family(), QStringLiteral("Courier New"));
}

void TestForm::textFits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");  // empty: the caption of the form

    // The empty text tells textFits() to measure what the form itself shows.
    for (const char *name : {"label", "label_62", "label_64", "label_63", "GoIP", "PBScan", "PBScanC", "PBScanCS"})
        QTest::newRow(name) << QString::fromLatin1(name) << QString();
    // N01 stands for all description fields, which share one size and font; L01 does the same for
    // the units.
    for (const ObisCode &code : obiscodes)
        QTest::addRow("N01 %s", qPrintable(code.description)) << QStringLiteral("N01") << code.description;
    // The units that the lines of those codes carry (GJ: a heat meter's).
    for (const char *unit : {"kWh", "kW", "V", "A", "m3", "GJ"})
        QTest::addRow("L01 %s", unit) << QStringLiteral("L01") << QString::fromLatin1(unit);
}

void TestForm::textFits()
{
    QFETCH(QString, name);
    QFETCH(QString, text);

    QWidget *widget = form->findChild<QWidget *>(name);
    QVERIFY(widget);
    TextSize size;
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        // Changes this row's form alone, as init() builds another for the next row.
        if (!text.isEmpty()) {
            // As the program shows a unit: plain text in the label's font.
            label->setTextFormat(Qt::PlainText);
            label->setText(text);
        }
        size = measure(*label);
    } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
        size = measure(button->font(), button->text());
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        // The description is measured without being put into the field.
        size = measure(edit->font(), text);
    }
    // An empty text would fit anywhere and let the checks below pass without having measured
    // anything.
    QVERIFY(size.width > 0);
    const QRect room = textroom(*form, *widget);
    QVERIFY2(size.width <= room.width(),
             qPrintable(QStringLiteral("%1 px wide in %2 px").arg(size.width).arg(room.width())));
    // Width and height are checked apart, each with its own message of the pixels needed and the
    // pixels there.
    QVERIFY2(size.inkheight <= room.height(),
             qPrintable(QStringLiteral("%1 px high in %2 px").arg(size.inkheight).arg(room.height())));
}

// The widgets need the QApplication that this macro creates.
QTEST_MAIN(TestForm)
#include "test_form.moc"
