#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QStringList>

struct MainWindowForm;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void buildSheet(const QString &destination);
    void setProgress(int image, int total);

private slots:
    // Bound to released(), not clicked(): a command runs as soon as a
    // pressed button lets go, also when the pointer slides off it.
    void on_CB_Browse_released();
    void on_CB_CreateTex_released();
    void on_CB_Save_released();

private:
    QStringList m_frames;
    MainWindowForm *m_form;
};

// The side of the square grid that holds exactly count frames, or 0
// when count is no perfect square.
int squareGridSide(int count);

#endif
