#pragma once
// The window's controls as designed, one row each, in tab order: TForm1
// builds its controls from these rows, and the start-up test holds the
// window to them. Places are client coordinates at 96 dpi.

#include <QCheckBox>
#include <QPushButton>
#include <variant>

#include "console/edit_line.h"
#include "console/list_box.h"
#include "console/log_memo.h"
#include "console/spin_edit.h"

namespace console {

class TForm1;

// The window's edges a control keeps its distance to when the window is
// resized; with both of a pair it stretches.
struct Anchors {
  bool left = true;
  bool top = true;
  bool right = false;
  bool bottom = false;
};

struct ControlRow {
  // The field that holds the control; its type is the control's kind.
  using Field = std::variant<LogMemo* TForm1::*, QPushButton* TForm1::*, ListBox* TForm1::*, EditLine* TForm1::*,
                             QLineEdit* TForm1::*, SpinEdit* TForm1::*, QCheckBox* TForm1::*>;
  const char* name;  // designer name and objectName
  Field field;
  int left, top, width, height;
  Anchors anchors;
  const char* start;       // caption, text, or a spin edit's value; a list's rows are below
  const char* tip;         // tooltip: what it holds or does
  const char* accessible;  // accessible name; nullptr: the tooltip (the tip is then no description)
  bool range_in_tip = false;  // a wake-up time: the tooltip names the accepted range
  bool enabled = true;
  bool tab_stop = true;  // false: focus by click only
  bool checked = false;  // a check box ticked at start
};

// Defined with TForm1 (console/tform1.cpp).
extern const ControlRow kControlRows[24];

// The request list at start, and the reply list's empty rows.
extern const char* const kDefaultRequests[13];
inline constexpr int kReplyRowsAtStart = 20;

}  // namespace console
