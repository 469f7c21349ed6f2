/*
 * Builds the main window by hand: a fixed 365 x 200 window with a read-only field and Open button
 * for the frame list, a read-only field and Save button for the destination, two progress bars, H
 * and V spin boxes, a Create button and a link label, all placed at absolute pixel positions.
 * Every widget is kept in a MainWindowForm member for MainWindow to read and set, and gets an
 * object name; the last call links those names to MainWindow's slots, so a renamed widget stops
 * calling its handler.
 */
#include "mainwindowform.h"

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>

void MainWindowForm::buildForm(QMainWindow *window)
{
    // A name set before the call is kept; only an unnamed window is named MainWindow.
    if (window->objectName().isEmpty())
        window->setObjectName(QString::fromUtf8("MainWindow"));
    window->resize(365, 200);
    // Minimum and maximum equal the size, so the window can't be resized and the fixed geometries
    // below always fit it.
    window->setMinimumSize(QSize(365, 200));
    window->setMaximumSize(QSize(365, 200));
    // Turns off QMainWindow's animation of dock widgets and tool bars.
    window->setAnimated(false);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QString::fromUtf8("centralWidget"));

    layoutWidget = new QWidget(centralWidget);
    layoutWidget->setObjectName(QString::fromUtf8("layoutWidget"));
    // Each layout holder is placed in pixels inside centralWidget; its layout only spreads its own
    // two children over that rectangle.
    layoutWidget->setGeometry(QRect(10, 20, 341, 25));
    horizontalLayout_3 = new QHBoxLayout(layoutWidget);
    horizontalLayout_3->setObjectName(QString::fromUtf8("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(6);
    horizontalLayout_3->setContentsMargins(0, 0, 0, 0);
    CE_Browse = new QLineEdit(layoutWidget);
    CE_Browse->setObjectName(QString::fromUtf8("CE_Browse"));
    // Read-only: MainWindow writes the file count here, and the user can't type a list.
    CE_Browse->setReadOnly(true);
    horizontalLayout_3->addWidget(CE_Browse);
    CB_Browse = new QPushButton(layoutWidget);
    CB_Browse->setObjectName(QString::fromUtf8("CB_Browse"));
    horizontalLayout_3->addWidget(CB_Browse);

    label_3 = new QLabel(centralWidget);
    label_3->setObjectName(QString::fromUtf8("label_3"));
    label_3->setGeometry(QRect(30, 150, 121, 30));
    // Lets the link in the label's rich text open in the system browser instead of only emitting
    // linkActivated.
    label_3->setOpenExternalLinks(true);

    // One 10-point font for the H and V labels; setFont keeps a copy, so the local may go out of
    // scope.
    QFont gridFont;
    gridFont.setPointSize(10);
    layoutWidget1 = new QWidget(centralWidget);
    layoutWidget1->setObjectName(QString::fromUtf8("layoutWidget1"));
    // H sits at x 220 and V at x 290, each 57 pixels wide, right of the bars' column, which ends
    // at x 211.
    layoutWidget1->setGeometry(QRect(220, 100, 57, 31));
    horizontalLayout = new QHBoxLayout(layoutWidget1);
    horizontalLayout->setObjectName(QString::fromUtf8("horizontalLayout"));
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    CL_H = new QLabel(layoutWidget1);
    CL_H->setObjectName(QString::fromUtf8("CL_H"));
    CL_H->setFont(gridFont);
    horizontalLayout->addWidget(CL_H);
    CS_H = new QSpinBox(layoutWidget1);
    CS_H->setObjectName(QString::fromUtf8("CS_H"));
    // No range is set, so QSpinBox's default of 0 to 99 applies, and buildSheet refuses 0.
    horizontalLayout->addWidget(CS_H);

    layoutWidget2 = new QWidget(centralWidget);
    layoutWidget2->setObjectName(QString::fromUtf8("layoutWidget2"));
    layoutWidget2->setGeometry(QRect(290, 100, 57, 31));
    horizontalLayout_2 = new QHBoxLayout(layoutWidget2);
    horizontalLayout_2->setObjectName(QString::fromUtf8("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(6);
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    CL_V = new QLabel(layoutWidget2);
    CL_V->setObjectName(QString::fromUtf8("CL_V"));
    CL_V->setFont(gridFont);
    horizontalLayout_2->addWidget(CL_V);
    CS_V = new QSpinBox(layoutWidget2);
    CS_V->setObjectName(QString::fromUtf8("CS_V"));
    horizontalLayout_2->addWidget(CS_V);

    CB_CreateTex = new QPushButton(centralWidget);
    CB_CreateTex->setObjectName(QString::fromUtf8("CB_CreateTex"));
    CB_CreateTex->setGeometry(QRect(190, 150, 161, 23));

    layoutWidget_2 = new QWidget(centralWidget);
    layoutWidget_2->setObjectName(QString::fromUtf8("layoutWidget_2"));
    layoutWidget_2->setGeometry(QRect(10, 60, 341, 25));
    horizontalLayout_4 = new QHBoxLayout(layoutWidget_2);
    horizontalLayout_4->setObjectName(QString::fromUtf8("horizontalLayout_4"));
    horizontalLayout_4->setSpacing(6);
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
    CE_Save = new QLineEdit(layoutWidget_2);
    CE_Save->setObjectName(QString::fromUtf8("CE_Save"));
    // Read-only, so the destination comes from the Save dialog and its ".tga" check, not from
    // typing.
    CE_Save->setReadOnly(true);
    horizontalLayout_4->addWidget(CE_Save);
    CB_Save = new QPushButton(layoutWidget_2);
    CB_Save->setObjectName(QString::fromUtf8("CB_Save"));
    horizontalLayout_4->addWidget(CB_Save);

    QFont barFont;
    barFont.setPointSize(7);
    layoutWidget3 = new QWidget(centralWidget);
    layoutWidget3->setObjectName(QString::fromUtf8("layoutWidget3"));
    layoutWidget3->setGeometry(QRect(10, 100, 201, 46));
    verticalLayout = new QVBoxLayout(layoutWidget3);
    verticalLayout->setObjectName(QString::fromUtf8("verticalLayout"));
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    CPbar_image = new QProgressBar(layoutWidget3);
    CPbar_image->setObjectName(QString::fromUtf8("CPbar_image"));
    CPbar_image->setFont(barFont);
    // The bar keeps Qt's default range of 0 to 100, which setProgress's final 100 fills.
    CPbar_image->setValue(0);
    verticalLayout->addWidget(CPbar_image);
    CPbar_total = new QProgressBar(layoutWidget3);
    CPbar_total->setObjectName(QString::fromUtf8("CPbar_total"));
    CPbar_total->setFont(barFont);
    CPbar_total->setValue(0);
    verticalLayout->addWidget(CPbar_total);

    // The window takes over centralWidget and with it every child created above.
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QString::fromUtf8("menuBar"));
    menuBar->setGeometry(QRect(0, 0, 365, 18));
    window->setMenuBar(menuBar);
    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QString::fromUtf8("statusBar"));
    window->setStatusBar(statusBar);

    // Each text goes through translate under the context MainWindow, so a loaded translation can
    // replace it.
    window->setWindowTitle(QCoreApplication::translate("MainWindow", "Kelmora", nullptr));
    CB_Browse->setText(QCoreApplication::translate("MainWindow", "Open", nullptr));
    label_3->setText(QCoreApplication::translate(
        "MainWindow",
        "<a href=\"https://kelmora.example/\">Kelmora website</a>", nullptr));
    CL_H->setText(QCoreApplication::translate("MainWindow", "H", nullptr));
    CL_V->setText(QCoreApplication::translate("MainWindow", "V", nullptr));
    CB_CreateTex->setText(QCoreApplication::translate("MainWindow", "Create", nullptr));
    CB_Save->setText(QCoreApplication::translate("MainWindow", "Save", nullptr));

    // Must come last, once every child has its object name: it connects each on_<object>_<signal>
    // slot of window, for example CB_Save's released() to on_CB_Save_released.
    QMetaObject::connectSlotsByName(window);
}
