#ifndef TOTALBAR_H
#define TOTALBAR_H

// What the total bar shows during a build, shared by the tests of the
// assembly and of Create in the window.

#include <QList>

// The total bar from the start of a build on a grid of this many cells to
// the end of each frame in turn: 0, then one value a frame; a full grid of
// 4 cells gives 0, 25, 50, 75, 100. Each cell's share is rounded once, so
// most grids stop short of 100. Known for 3, 4, 6, 9 and 100 cells; empty
// for the others.
inline QList<int> totalBarValues(int cells)
{
    switch (cells) {
    case 3:
        return {0, 33, 66, 99};
    case 4:
        return {0, 25, 50, 75, 100};
    case 6:
        return {0, 16, 33, 49, 66, 83, 99};
    case 9:
        return {0, 11, 22, 33, 44, 55, 66, 77, 88, 99};
    case 100: {
        QList<int> percent;
        for (int value = 0; value <= 100; ++value)
            percent << value;
        return percent;
    }
    default:
        return {};
    }
}

#endif
