#ifndef WINDOWDRIVER_H
#define WINDOWDRIVER_H

#include "mainwindow.h"
#include "modalanswer.h"

class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

// The real window, shown and driven as a user drives it: its buttons are
// clicked with the mouse, so that released() reaches the slots, and the
// dialogs and boxes they open are answered from the test. An action whose
// dialog does not come up returns at once, with a warning that says so.
class WindowDriver
{
public:
    enum class Button { Open, Save, Create };
    enum class Bar { Image, Total };

    WindowDriver();

    MainWindow &window() { return m_window; }
    bool exposed() const { return m_exposed; }

    // Open, answered with paths (none cancels); false when no file dialog
    // came up. returned gets what the dialog returned.
    bool open(const QStringList &paths, Pick pick = Pick::TypeNames, QStringList *returned = nullptr);

    // Save, answered with name in folder (an empty name cancels). When the
    // dialog asks about an existing file, replace answers Yes, else No,
    // which keeps the dialog open; it is then cancelled.
    SaveSeen save(const QString &folder, const QString &name, bool replace = false);
    // Save, answered with path; true when the window then names path.
    bool saveAs(const QString &path);

    // Open or Save, whose file dialog is read and cancelled.
    DialogSeen inspect(Button button);

    void setGrid(int columns, int rows);
    void setBars(int image, int total);

    // Create; every box it shows is read and closed with OK, after
    // whileBoxOpen, if given, has run.
    BoxSeen create(const std::function<void()> &whileBoxOpen = nullptr);

    QString framesText() const;
    QString destination() const;
    int columns() const;
    int rows() const;
    int imageBar() const;
    int totalBar() const;
    QProgressBar *bar(Bar bar) const;

private:
    void click(Button button);

    MainWindow m_window;
    bool m_exposed = false;
    QLineEdit *m_frames;
    QLineEdit *m_destination;
    QSpinBox *m_columns;
    QSpinBox *m_rows;
    QProgressBar *m_imageBar;
    QProgressBar *m_totalBar;
    QPushButton *m_buttons[3];
};

#endif
