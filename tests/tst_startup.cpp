// Starts the real kelmora program on a private X server and closes its
// window the way a window manager does, with a WM_DELETE_WINDOW message.

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// After Qt: Xlib defines macros (None, Bool, Status, ...) that Qt's
// headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace {

struct DisplayCloser
{
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayPointer = std::unique_ptr<Display, DisplayCloser>;

QByteArray windowName(Display *display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    QByteArray name;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data)
            == Success
        && data) {
        if (format == 8)
            name = QByteArray(reinterpret_cast<const char *>(data), int(count));
        XFree(data);
    }
    return name;
}

// The mapped top-level windows named title; without a window manager a
// program's window is a direct child of the root.
QList<Window> windowsNamed(Display *display, const QByteArray &title)
{
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    QList<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes)
            && attributes.map_state == IsViewable && windowName(display, children[i]) == title)
            found << children[i];
    }
    if (children)
        XFree(children);
    return found;
}

bool acceptsDeleteWindow(Display *display, Window window)
{
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom *protocols = nullptr;
    int count = 0;
    bool accepts = false;
    if (XGetWMProtocols(display, window, &protocols, &count)) {
        for (int i = 0; i < count; ++i)
            accepts = accepts || protocols[i] == deleteWindow;
        XFree(protocols);
    }
    return accepts;
}

void askToClose(Display *display, Window window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void closingTheWindowEndsTheProgram_data();
    void closingTheWindowEndsTheProgram();

private:
    QProcess m_server;
    QByteArray m_display;
    QTemporaryDir m_runtime; // for the program's XDG_RUNTIME_DIR
};

void TestStartup::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    // -displayfd picks a free display and writes its number to our pipe.
    // -noreset: the server would otherwise reset, and refuse us for a
    // moment, each time its last client leaves.
    m_server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp",
                            "-noreset"});
    QVERIFY2(m_server.waitForStarted(5000), "Xvfb (Debian package xvfb) does not start");
    QElapsedTimer clock;
    clock.start();
    while (!m_server.canReadLine() && clock.elapsed() < 5000
           && m_server.state() == QProcess::Running)
        m_server.waitForReadyRead(100);
    QVERIFY2(m_server.canReadLine(), m_server.readAllStandardError().constData());
    m_display = ':' + m_server.readLine().trimmed();
}

void TestStartup::cleanupTestCase()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(3000))
            m_server.kill();
        m_server.waitForFinished(1000);
    }
}

void TestStartup::closingTheWindowEndsTheProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("unknown arguments") << QStringList{"--foo", "bar", "x.tga"};
}

void TestStartup::closingTheWindowEndsTheProgram()
{
    QFETCH(QStringList, arguments);

    DisplayPointer display(XOpenDisplay(m_display.constData()));
    QVERIFY2(display, m_display.constData());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromLatin1(m_display));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("XDG_RUNTIME_DIR", m_runtime.path());
    if (environment.contains("LSAN_OPTIONS")) { // a sanitizer build: keep stderr for findings
        environment.insert("LSAN_OPTIONS",
                           environment.value("LSAN_OPTIONS") + ":print_suppressions=0");
        // The xcb plugin otherwise loads the machine's GL driver for a
        // window that draws no OpenGL, and some Mesa releases leak in it:
        // the leak report would be the driver's, not the program's.
        environment.insert("QT_XCB_GL_INTEGRATION", "none");
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(KELMORA_EXECUTABLE, arguments);
    QVERIFY(program.waitForStarted(5000));

    QList<Window> windows;
    QElapsedTimer clock;
    clock.start();
    // Generous: a sanitizer build on a busy machine starts slowly.
    while (windows.isEmpty() && clock.elapsed() < 10000 && program.state() == QProcess::Running) {
        QThread::msleep(20);
        windows = windowsNamed(display.get(), "Kelmora");
    }
    QVERIFY2(windows.size() == 1, program.readAllStandardError().constData());
    const Window window = windows.first();

    XWindowAttributes attributes;
    QVERIFY(XGetWindowAttributes(display.get(), window, &attributes));
    QCOMPARE(attributes.width, 365);
    QCOMPARE(attributes.height, 200);
    // What tells a window manager that the window keeps its size.
    XSizeHints hints = {};
    long supplied = 0;
    QVERIFY(XGetWMNormalHints(display.get(), window, &hints, &supplied));
    QVERIFY((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    QCOMPARE(QSize(hints.min_width, hints.min_height), QSize(365, 200));
    QCOMPARE(QSize(hints.max_width, hints.max_height), QSize(365, 200));
    QVERIFY(acceptsDeleteWindow(display.get(), window));

    QCOMPARE(program.state(), QProcess::Running);
    askToClose(display.get(), window);
    QVERIFY(program.waitForFinished(10000));
    const QByteArray errors = program.readAllStandardError();
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, errors.constData());
    QCOMPARE(program.exitCode(), 0);
    // The program reads none of its arguments and has nothing to say.
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    QCOMPARE(errors, QByteArray());
    QVERIFY(windowsNamed(display.get(), "Kelmora").isEmpty());
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
