#ifndef MAINWINDOWFORM_H
#define MAINWINDOWFORM_H

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QVBoxLayout;
class QWidget;

// The main window's widgets, in the order they are created. The record
// only points at them: they belong to the window.
struct MainWindowForm
{
    QWidget *centralWidget;
    QWidget *layoutWidget;
    QHBoxLayout *horizontalLayout_3;
    QLineEdit *CE_Browse;
    QPushButton *CB_Browse;
    QLabel *label_3;
    QWidget *layoutWidget1;
    QHBoxLayout *horizontalLayout;
    QLabel *CL_H;
    QSpinBox *CS_H;
    QWidget *layoutWidget2;
    QHBoxLayout *horizontalLayout_2;
    QLabel *CL_V;
    QSpinBox *CS_V;
    QPushButton *CB_CreateTex;
    QWidget *layoutWidget_2;
    QHBoxLayout *horizontalLayout_4;
    QLineEdit *CE_Save;
    QPushButton *CB_Save;
    QWidget *layoutWidget3;
    QVBoxLayout *verticalLayout;
    QProgressBar *CPbar_image;
    QProgressBar *CPbar_total;
    QMenuBar *menuBar;
    QStatusBar *statusBar;

    void buildForm(QMainWindow *window);
};

#endif
