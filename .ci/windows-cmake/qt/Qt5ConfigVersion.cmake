include(/usr/lib/x86_64-linux-gnu/cmake/Qt5/Qt5ConfigVersion.cmake)
