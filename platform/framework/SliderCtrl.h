// CSliderCtrl: a CWnd bound to a trackbar, speaking TBM_ messages.
#pragma once

#include "platform/framework/Wnd.h"

class CSliderCtrl : public CWnd {
public:
    // The range in one TBM_SETRANGE: both ends must fit in 16 bits.
    void SetRange(int minPos, int maxPos, BOOL redraw = FALSE)
    {
        SendMessage(TBM_SETRANGE, redraw, MAKELPARAM(static_cast<WORD>(minPos), static_cast<WORD>(maxPos)));
    }
    void SetRangeMin(int minPos, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMIN, redraw, minPos); }
    void SetRangeMax(int maxPos, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMAX, redraw, maxPos); }
    int GetRangeMin() const { return static_cast<int>(SendMessage(TBM_GETRANGEMIN)); }
    int GetRangeMax() const { return static_cast<int>(SendMessage(TBM_GETRANGEMAX)); }
    void GetRange(int& minPos, int& maxPos) const
    {
        minPos = GetRangeMin();
        maxPos = GetRangeMax();
    }
    // Moves the thumb (with redraw); the trackbar clamps to its range.
    void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
    int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
};
