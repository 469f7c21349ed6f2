/*
 * Tests a Qt main window built from a form class. The first cases check that each named object of
 * the form is created with the expected class, parent, geometry, font, text and creation order,
 * and that the window is fixed at 365 x 200. Signal wiring is checked by comparing what a
 * MainWindow connects with what a plain QMainWindow given the same form connects. The three
 * buttons are then driven by mouse and keyboard, and their slots are invoked directly; the dialog
 * titles that answerByClosing records are counted. Every test builds its own window, so no state
 * passes from one case to the next.
 */
#include "mainwindow.h"
#include "mainwindowform.h"
#include "modalanswer.h"

#include <QApplication>
#include <QClipboard>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <memory>

namespace {

// Every object name the form must create. namesAndCreationOrder requires each name exactly once,
// and connectedSignals and namedChildren look only at objects with these names.
const QStringList FormNames = {
    "centralWidget", "layoutWidget",   "horizontalLayout_3", "CE_Browse",     "CB_Browse",
    "label_3",       "layoutWidget1",  "horizontalLayout",   "CL_H",          "CS_H",
    "layoutWidget2", "horizontalLayout_2", "CL_V",           "CS_V",          "CB_CreateTex",
    "layoutWidget_2", "horizontalLayout_4", "CE_Save",       "CB_Save",       "layoutWidget3",
    "verticalLayout", "CPbar_image",   "CPbar_total",        "menuBar",       "statusBar",
};

// isSignalConnected and receivers are protected; a member pointer taken
// through a subclass reaches them on any QObject.
struct SignalProbe : QObject
{
    using QObject::isSignalConnected;
    using QObject::receivers;
};

// "object.signal()" for every connected signal of the window and the
// form's objects.
QSet<QString> connectedSignals(QMainWindow &window)
{
    // Taken once and applied with ->* to each object below, so the protected check can be called
    // from outside the object.
    const auto connected = &SignalProbe::isSignalConnected;
    // The window itself is included, so signals connected on the window count too; findChild gives
    // null for a name it cannot find, and the loop skips those.
    QList<QObject *> objects = {&window};
    for (const QString &name : FormNames)
        objects << window.findChild<QObject *>(name);
    QSet<QString> result;
    for (QObject *object : objects) {
        if (!object)
            continue; // a missing object fails the creation table

        // methodCount starts at index 0 and includes inherited methods, so a QPushButton's
        // released() from its base class is found as well, giving entries such as
        // "CB_Browse.released()".
        const QMetaObject *meta = object->metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && (object->*connected)(method))
                result << object->objectName() + '.' + QString::fromLatin1(method.methodSignature());
        }
    }
    return result;
}

// Builds the move event by hand so that it reports the left button as held, as in a drag while
// pressed; sendEvent delivers it at once, so the button's down state can be checked on the next
// line.
void sendMouseMove(QWidget *widget, const QPoint &pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// Returns false if the window is not active before QTest's timeout, so callers fail through
// QVERIFY instead of sending input to an inactive window.
bool showAndActivate(QWidget &window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

} // namespace

class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void creationTable_data();
    void creationTable();
    void namesAndCreationOrder();
    void windowName_data();
    void windowName();
    void windowShell();
    void fixedSize();
    void onlyReleasedIsConnected();
    void buttonGestures_data();
    void buttonGestures();
    void metaObject();
    void slotsByIndex_data();
    void slotsByIndex();
    void tabOrder();
    void initialState();
};

// One row per form object, tagged with the object's name, which creationTable reads back through
// currentDataTag to find the object.
void TestMainWindowForm::creationTable_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry"); // null: placed by a layout or the window
    QTest::addColumn<int>("pointSize");  // 0: the inherited font
    QTest::addColumn<QString>("text");   // null: none to check
    QTest::addColumn<QStringList>("items"); // a layout's widgets, in order

    // Null values mark a check to skip: a null rect skips the geometry compare, and noText only
    // appears on rows whose class has no text compare below.
    const QRect laidOut;
    const QString noText;
    const QStringList noItems;

    QTest::newRow("centralWidget") << "QWidget" << "MainWindow" << laidOut << 0 << noText << noItems;
    QTest::newRow("layoutWidget") << "QWidget" << "centralWidget" << QRect(10, 20, 341, 25) << 0
                                  << noText << noItems;
    QTest::newRow("horizontalLayout_3") << "QHBoxLayout" << "layoutWidget" << laidOut << 0 << noText
                                        << QStringList{"CE_Browse", "CB_Browse"};
    QTest::newRow("CE_Browse") << "QLineEdit" << "layoutWidget" << laidOut << 0 << "" << noItems;
    QTest::newRow("CB_Browse") << "QPushButton" << "layoutWidget" << laidOut << 0 << "Open"
                               << noItems;
    QTest::newRow("label_3") << "QLabel" << "centralWidget" << QRect(30, 150, 121, 30) << 0
                             << "link" << noItems;
    QTest::newRow("layoutWidget1") << "QWidget" << "centralWidget" << QRect(220, 100, 57, 31) << 0
                                   << noText << noItems;
    QTest::newRow("horizontalLayout") << "QHBoxLayout" << "layoutWidget1" << laidOut << 0 << noText
                                      << QStringList{"CL_H", "CS_H"};
    QTest::newRow("CL_H") << "QLabel" << "layoutWidget1" << laidOut << 10 << "H" << noItems;
    QTest::newRow("CS_H") << "QSpinBox" << "layoutWidget1" << laidOut << 0 << noText << noItems;
    QTest::newRow("layoutWidget2") << "QWidget" << "centralWidget" << QRect(290, 100, 57, 31) << 0
                                   << noText << noItems;
    QTest::newRow("horizontalLayout_2") << "QHBoxLayout" << "layoutWidget2" << laidOut << 0
                                        << noText << QStringList{"CL_V", "CS_V"};
    QTest::newRow("CL_V") << "QLabel" << "layoutWidget2" << laidOut << 10 << "V" << noItems;
    QTest::newRow("CS_V") << "QSpinBox" << "layoutWidget2" << laidOut << 0 << noText << noItems;
    QTest::newRow("CB_CreateTex") << "QPushButton" << "centralWidget" << QRect(190, 150, 161, 23)
                                  << 0 << "Create" << noItems;
    QTest::newRow("layoutWidget_2") << "QWidget" << "centralWidget" << QRect(10, 60, 341, 25) << 0
                                    << noText << noItems;
    QTest::newRow("horizontalLayout_4") << "QHBoxLayout" << "layoutWidget_2" << laidOut << 0
                                        << noText << QStringList{"CE_Save", "CB_Save"};
    QTest::newRow("CE_Save") << "QLineEdit" << "layoutWidget_2" << laidOut << 0 << "" << noItems;
    QTest::newRow("CB_Save") << "QPushButton" << "layoutWidget_2" << laidOut << 0 << "Save"
                             << noItems;
    QTest::newRow("layoutWidget3") << "QWidget" << "centralWidget" << QRect(10, 100, 201, 46) << 0
                                   << noText << noItems;
    QTest::newRow("verticalLayout") << "QVBoxLayout" << "layoutWidget3" << laidOut << 0 << noText
                                    << QStringList{"CPbar_image", "CPbar_total"};
    QTest::newRow("CPbar_image") << "QProgressBar" << "layoutWidget3" << laidOut << 7 << noText
                                 << noItems;
    QTest::newRow("CPbar_total") << "QProgressBar" << "layoutWidget3" << laidOut << 7 << noText
                                 << noItems;
    // The window takes the menu bar's geometry over once it is shown.
    QTest::newRow("menuBar") << "QMenuBar" << "MainWindow" << QRect(0, 0, 365, 18) << 0 << noText
                             << noItems;
    QTest::newRow("statusBar") << "QStatusBar" << "MainWindow" << laidOut << 0 << noText << noItems;
}

void TestMainWindowForm::creationTable()
{
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(int, pointSize);
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    // The window is never shown, so the geometries compared below are the ones the form set,
    // before a layout or the window moves anything.
    MainWindow window(nullptr);
    const QList<QObject *> found = window.findChildren<QObject *>(name);
    // Exactly one match: a missing name and a duplicate name both fail here.
    QCOMPARE(found.size(), 1);
    QObject *object = found.first();
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    QVERIFY(object->parent());
    QCOMPARE(object->parent()->objectName(), parent);

    // A layout must be the one installed on its parent widget, with spacing 6, zero margins and
    // only widget items, each with no stretch and no alignment, listed in the row's order. The
    // branch returns because a layout is not a widget and has none of the checks below.
    if (auto *layout = qobject_cast<QBoxLayout *>(object)) {
        // Every layout row names a layoutWidget holder as its parent, and the parent was checked
        // non-null above.
        QCOMPARE(static_cast<QWidget *>(object->parent())->layout(), layout);
        QCOMPARE(layout->spacing(), 6);
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QStringList widgets;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            QVERIFY(item->widget());
            QCOMPARE(layout->stretch(i), 0);
            QCOMPARE(item->alignment(), Qt::Alignment());
            widgets << item->widget()->objectName();
        }
        QCOMPARE(widgets, items);
        return;
    }

    auto *widget = qobject_cast<QWidget *>(object);
    QVERIFY(widget);
    QVERIFY(!widget->isWindow());
    if (!geometry.isNull())
        QCOMPARE(widget->geometry(), geometry);
    // A nonzero pointSize means the form set its own font: the attribute is set, and the font
    // equals a default QFont with only the size changed, so CL_H must be the application font at
    // 10 points. With 0, the widget inherits the font, and its size must match the application
    // font for its class.
    if (pointSize) {
        QVERIFY(widget->testAttribute(Qt::WA_SetFont));
        QFont expected; // the application's font, only resized
        expected.setPointSize(pointSize);
        QCOMPARE(widget->font(), expected);
    } else {
        QVERIFY(!widget->testAttribute(Qt::WA_SetFont));
        QCOMPARE(widget->font().pointSize(), QApplication::font(widget).pointSize());
    }
    QVERIFY(widget->isEnabled());
    QVERIFY(widget->toolTip().isEmpty());
    QVERIFY(widget->statusTip().isEmpty());
    // Each layoutWidget holder carries the layout from its row; centralWidget has none, as
    // namesAndCreationOrder checks.
    if (className == "QWidget" && name != "centralWidget")
        QVERIFY(widget->layout());

    // Buttons need the row's text and no shortcut, and line edits need the row's (empty) text and
    // read-only mode. A label compares its plain text, unless the row's text is "link".
    if (auto *button = qobject_cast<QPushButton *>(object)) {
        QCOMPARE(button->text(), text);
        QVERIFY(button->shortcut().isEmpty());
    } else if (auto *edit = qobject_cast<QLineEdit *>(object)) {
        QCOMPARE(edit->text(), text);
        QVERIFY(edit->isReadOnly());
    } else if (auto *label = qobject_cast<QLabel *>(object); label && text != "link") {
        QCOMPARE(label->text(), text);
    } else if (label) {
        // Rich text that is one link from end to end, opened in the browser.
        QCOMPARE(label->textFormat(), Qt::AutoText);
        QVERIFY(Qt::mightBeRichText(label->text()));
        QVERIFY(label->openExternalLinks());
        QVERIFY(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
        // Parses the label's HTML and collects the href and text of every anchor fragment. Exactly
        // one distinct http or https target is required, and its non-blank linked text must equal
        // the document's whole plain text on one line, so no text lies outside the link.
        QTextDocument document;
        document.setHtml(label->text());
        QSet<QString> targets;
        QString linked;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().isAnchor()) {
                    targets << fragment.charFormat().anchorHref();
                    linked += fragment.text();
                }
            }
        }
        QCOMPARE(targets.size(), 1);
        const QUrl target(*targets.begin());
        QVERIFY(target.isValid());
        QVERIFY(target.scheme() == "https" || target.scheme() == "http");
        QVERIFY(!linked.trimmed().isEmpty());
        QCOMPARE(document.toPlainText(), linked);
        QVERIFY(!linked.contains('\n'));
    }
}

void TestMainWindowForm::namesAndCreationOrder()
{
    MainWindow window(nullptr);
    // The binding finds the buttons by name: each name, the window's too,
    // belongs to exactly one object of the window.
    QStringList names = {window.objectName()};
    // findChildren searches recursively, so nested objects are counted with the window's direct
    // children.
    for (QObject *object : window.findChildren<QObject *>())
        names << object->objectName();
    const QStringList expected = QStringList(FormNames) << "MainWindow";
    for (const QString &name : expected)
        QVERIFY2(names.count(name) == 1, qPrintable(name));

    // Children keep the order in which they were given their parent.
    auto namedChildren = [](QObject *parent) {
        QStringList result;
        for (QObject *child : parent->children())
            if (FormNames.contains(child->objectName()))
                result << child->objectName();
        return result;
    };
    QCOMPARE(namedChildren(&window), (QStringList{"centralWidget", "menuBar", "statusBar"}));
    QWidget *central = window.findChild<QWidget *>("centralWidget");
    QVERIFY(central);
    // The central widget has no layout: the holders below are placed by the fixed geometries from
    // the creation table.
    QVERIFY(!central->layout());
    QCOMPARE(namedChildren(central),
             (QStringList{"layoutWidget", "label_3", "layoutWidget1", "layoutWidget2",
                          "CB_CreateTex", "layoutWidget_2", "layoutWidget3"}));
    // Each row lists a holder, then the layout and widgets that must be its children, in that
    // order.
    const QList<QStringList> holders = {
        {"layoutWidget", "horizontalLayout_3", "CE_Browse", "CB_Browse"},
        {"layoutWidget1", "horizontalLayout", "CL_H", "CS_H"},
        {"layoutWidget2", "horizontalLayout_2", "CL_V", "CS_V"},
        {"layoutWidget_2", "horizontalLayout_4", "CE_Save", "CB_Save"},
        {"layoutWidget3", "verticalLayout", "CPbar_image", "CPbar_total"},
    };
    for (const QStringList &holder : holders) {
        QWidget *widget = window.findChild<QWidget *>(holder.first());
        QVERIFY2(widget, qPrintable(holder.first()));
        QCOMPARE(namedChildren(widget), holder.mid(1));
    }
}

// An unnamed window is named "MainWindow" by the form, and a name that is already set is kept.
void TestMainWindowForm::windowName_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("unnamed") << QString() << "MainWindow";
    QTest::newRow("named") << "SheetWindow" << "SheetWindow";
}

void TestMainWindowForm::windowName()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    // A plain QMainWindow runs buildForm directly, with the name set before the form is built, so
    // the naming rule is tested apart from MainWindow.
    QMainWindow window;
    window.setObjectName(before);
    MainWindowForm form;
    form.buildForm(&window);
    QCOMPARE(window.objectName(), after);
    // The rest of the form is built the same either way.
    QCOMPARE(form.CB_CreateTex->parent(), form.centralWidget);
    QCOMPARE(window.centralWidget(), form.centralWidget);
    QCOMPARE(window.windowTitle(), QString("Kelmora"));
}

void TestMainWindowForm::windowShell()
{
    MainWindow window(nullptr);
    QCOMPARE(window.objectName(), QString("MainWindow"));
    QCOMPARE(window.windowTitle(), QString("Kelmora"));
    QVERIFY(!window.isAnimated());
    QVERIFY(!window.parent());
    QVERIFY(!window.testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(window.centralWidget(), window.findChild<QWidget *>("centralWidget"));
    QCOMPARE(window.menuBar(), window.findChild<QMenuBar *>("menuBar"));
    QCOMPARE(window.statusBar(), window.findChild<QStatusBar *>("statusBar"));
    QVERIFY(window.menuBar()->actions().isEmpty());
    QVERIFY(window.statusBar()->currentMessage().isEmpty());
}

// The minimum, maximum and size are all the same, so any resize is clamped. Sizes are checked
// again after showing, and processEvents lets each resize request be handled before the compare.
void TestMainWindowForm::fixedSize()
{
    MainWindow window(nullptr);
    QCOMPARE(window.size(), QSize(365, 200));
    QCOMPARE(window.minimumSize(), QSize(365, 200));
    QCOMPARE(window.maximumSize(), QSize(365, 200));
    QVERIFY(showAndActivate(window));
    window.resize(600, 400);
    QApplication::processEvents();
    QCOMPARE(window.size(), QSize(365, 200));
    window.resize(100, 50);
    QApplication::processEvents();
    QCOMPARE(window.size(), QSize(365, 200));
}

void TestMainWindowForm::onlyReleasedIsConnected()
{
    // A plain window given the same form has no slots of its own, so what
    // it has connected is the toolkit's doing; MainWindow adds exactly its
    // three commands.
    QMainWindow plain;
    MainWindowForm form;
    form.buildForm(&plain);
    MainWindow window(nullptr);
    // Both windows carry the same form, so the set difference removes every connection they share
    // and leaves only MainWindow's own.
    const QSet<QString> added = connectedSignals(window) - connectedSignals(plain);
    QCOMPARE(added, (QSet<QString>{"CB_Browse.released()", "CB_CreateTex.released()",
                                   "CB_Save.released()"}));
    // receivers counts connections per signal. Exactly one on released() and none on clicked(),
    // pressed() or toggled(), so each gesture runs its command at most once through released().
    const auto receivers = &SignalProbe::receivers;
    for (const char *name : {"CB_Browse", "CB_CreateTex", "CB_Save"}) {
        QPushButton *button = window.findChild<QPushButton *>(name);
        QVERIFY2(button, name);
        QCOMPARE((button->*receivers)(SIGNAL(released())), 1);
        QCOMPARE((button->*receivers)(SIGNAL(clicked())), 0);
        QCOMPARE((button->*receivers)(SIGNAL(clicked(bool))), 0);
        QCOMPARE((button->*receivers)(SIGNAL(pressed())), 0);
        QCOMPARE((button->*receivers)(SIGNAL(toggled(bool))), 0);
    }
}

// The cross product gives 3 buttons × 6 gestures = 18 rows. Runs is the number of dialogs
// expected: "press leave return release" gives 2 because released() fires on leaving and again on
// the final release after the pointer comes back. Title is the dialog each run opens.
void TestMainWindowForm::buttonGestures_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("title");

    const QList<QPair<QString, QString>> buttons = {
        {"CB_Browse", "Open Files..."}, {"CB_Save", "Save File..."}, {"CB_CreateTex", "Error"}};
    const QList<QPair<QString, int>> gestures = {
        {"press", 0},
        {"press release", 1},
        {"press leave", 1},            // released() comes as the pointer leaves
        {"press leave release", 1},    // letting go off the button adds nothing
        {"press leave return release", 2},
        {"space", 1},
    };
    for (const auto &button : buttons)
        for (const auto &gesture : gestures)
            QTest::addRow("%s %s", qPrintable(button.first), qPrintable(gesture.first))
                << button.first << gesture.first << gesture.second << button.second;
}

void TestMainWindowForm::buttonGestures()
{
    QFETCH(QString, button);
    QFETCH(QString, gesture);
    QFETCH(int, runs);
    QFETCH(QString, title);

    MainWindow window(nullptr);
    QVERIFY(showAndActivate(window));
    QPushButton *target = window.findChild<QPushButton *>(button);
    QVERIFY(target);
    // Inside is the button's centre; outside is 20 pixels beyond its right edge, at half its
    // height.
    const QPoint inside = target->rect().center();
    const QPoint outside(target->width() + 20, target->height() / 2);

    // The titles list is shared with answerByClosing, and the final compare expects one entry in
    // it for each run.
    const auto titles = std::make_shared<QStringList>();
    const ModalAnswer closing = answerByClosing(titles);
    if (gesture == "space") {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Space);
    } else {
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, inside);
        QVERIFY(target->isDown());
        QPoint pointer = inside;
        // The first word, "press", was done above; any word other than leave or return is a
        // release at the pointer's current position.
        for (const QString &step : gesture.split(' ').mid(1)) {
            if (step == "leave") {
                pointer = outside;
                sendMouseMove(target, pointer);
                // The button drops its down state when the pointer leaves while pressed and takes
                // it back on return; the checks confirm each move was taken as a drag.
                QVERIFY(!target->isDown());
            } else if (step == "return") {
                pointer = inside;
                sendMouseMove(target, pointer);
                QVERIFY(target->isDown());
            } else {
                QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, pointer);
            }
        }
    }
    // Builds runs copies of the title: runs 2 with "Open Files..." gives two entries, and runs 0
    // gives an empty list.
    QCOMPARE(*titles, QStringList(QVector<QString>(runs, title).toList()));
}

void TestMainWindowForm::metaObject()
{
    const QMetaObject &meta = MainWindow::staticMetaObject;
    QCOMPARE(meta.className(), "MainWindow");
    QCOMPARE(meta.superClass(), &QMainWindow::staticMetaObject);
    // MainWindow adds exactly three methods of its own and no properties, enums, class infos or
    // invokable constructors.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 3);
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
    QCOMPARE(meta.classInfoCount(), meta.classInfoOffset());
    QCOMPARE(meta.constructorCount(), 0);

    MainWindow window(nullptr);
    QCOMPARE(window.metaObject(), &meta);
    QVERIFY(window.qt_metacast("MainWindow"));
    QVERIFY(window.qt_metacast("QMainWindow"));
    // The form class name is not one MainWindow answers to in qt_metacast.
    QVERIFY(!window.qt_metacast("MainWindowForm"));
    // tr on MainWindow uses "MainWindow" as the translation context.
    QCOMPARE(MainWindow::tr("Open Files..."), QCoreApplication::translate("MainWindow", "Open Files..."));
}

// Row i names the slot at methodOffset() + i, the dialog title that invoking it opens.
void TestMainWindowForm::slotsByIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QString>("title");
    QTest::newRow("0") << 0 << QByteArray("on_CB_Browse_released()") << "Open Files...";
    QTest::newRow("1") << 1 << QByteArray("on_CB_CreateTex_released()") << "Error";
    QTest::newRow("2") << 2 << QByteArray("on_CB_Save_released()") << "Save File...";
}

void TestMainWindowForm::slotsByIndex()
{
    QFETCH(int, index);
    QFETCH(QByteArray, signature);
    QFETCH(QString, title);

    // Adding methodOffset makes index 0 MainWindow's first own method rather than one inherited
    // from QMainWindow.
    const QMetaMethod slot =
        MainWindow::staticMetaObject.method(MainWindow::staticMetaObject.methodOffset() + index);
    QCOMPARE(slot.methodSignature(), signature);
    QCOMPARE(slot.methodType(), QMetaMethod::Slot);
    QCOMPARE(slot.access(), QMetaMethod::Private);
    QCOMPARE(slot.parameterCount(), 0);
    QCOMPARE(slot.returnType(), int(QMetaType::Void));

    MainWindow window(nullptr);
    QVERIFY(showAndActivate(window));
    const auto titles = std::make_shared<QStringList>();
    const ModalAnswer closing = answerByClosing(titles);
    // Invoked directly, so each slot is tested apart from the button that releases it.
    QVERIFY(slot.invoke(&window, Qt::DirectConnection));
    QCOMPARE(*titles, QStringList{title});
}

void TestMainWindowForm::tabOrder()
{
    MainWindow window(nullptr);
    QVERIFY(showAndActivate(window));
    QWidget *first = window.findChild<QWidget *>("CE_Browse");
    QVERIFY(first);
    first->setFocus();
    QStringList visited;
    // Eight entries are recorded for seven focusable widgets, so the last entry checks that Tab
    // wraps back to CE_Browse. The read-only edits still take focus, while the labels and progress
    // bars are left out of the chain.
    for (int i = 0; i < 8; ++i) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        visited << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(visited, (QStringList{"CE_Browse", "CB_Browse", "CS_H", "CS_V", "CB_CreateTex",
                                   "CE_Save", "CB_Save", "CE_Browse"}));
}

void TestMainWindowForm::initialState()
{
    MainWindow window(nullptr);
    QVERIFY(showAndActivate(window));

    // With text on the clipboard, Ctrl+V would change the edit if read-only were not honoured;
    // typing and pasting must both leave it empty.
    QApplication::clipboard()->setText("pasted.tga");
    for (const char *name : {"CE_Browse", "CE_Save"}) {
        auto *edit = window.findChild<QLineEdit *>(name);
        QVERIFY2(edit, name);
        QVERIFY(edit->isReadOnly());
        QVERIFY(edit->text().isEmpty());
        edit->setFocus();
        QTest::keyClicks(edit, "frames.tga");
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(edit->text().isEmpty());
    }
    for (const char *name : {"CS_H", "CS_V"}) {
        auto *spin = window.findChild<QSpinBox *>(name);
        QVERIFY2(spin, name);
        QCOMPARE(spin->value(), 0);
        QCOMPARE(spin->minimum(), 0);
        QCOMPARE(spin->maximum(), 99);
        QCOMPARE(spin->singleStep(), 1);
    }
    for (const char *name : {"CPbar_image", "CPbar_total"}) {
        auto *bar = window.findChild<QProgressBar *>(name);
        QVERIFY2(bar, name);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0); // not the reset state, -1
        QVERIFY(bar->isTextVisible());
        QCOMPARE(bar->text(), QString("0%"));
    }
    // Searches recursively; each failure message names the widget that is disabled.
    for (QWidget *widget : window.findChildren<QWidget *>())
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
}

QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
