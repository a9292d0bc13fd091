// A form as its module describes it: the design table of the form and its controls, the menu
// tree, and the event table that binds handlers to controls and events.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/run_time_error.h"
#include "forms/screen/cell_grid.h"

namespace bootduet::forms {

class Application;

enum class ControlKind { TextBox, Label, CommandButton };
enum class FrameStyle { None, Single, Solid };
enum class WindowState { Normal, Maximized };

struct ControlDesign {
  std::string name;
  ControlKind kind = ControlKind::Label;
  int top = 0;
  int left = 0;
  int height = 1;
  int width = 1;
  std::string caption;  // labels and buttons
  std::string text;     // text boxes
  int tab_index = 0;
  bool tab_stop = false;
  Attr attr{0, 7};
  bool scroll_bars = false;  // text boxes: both bars
  bool frame = false;        // text boxes: single-line frame
  bool visible = true;
  bool enabled = true;
};

// A menu title with its items; an item whose caption is kSeparatorCaption is a separator.
inline constexpr std::string_view kSeparatorCaption = "-";
struct MenuDesign {
  std::string name;
  std::string caption;
  std::vector<MenuDesign> items;
};

struct FormDesign {
  std::string name;
  std::string caption;
  WindowState window_state = WindowState::Normal;
  int top = 0;
  int left = 0;
  int height = 25;
  int width = 80;
  FrameStyle frame = FrameStyle::Single;
  bool sizable = false;
  bool control_menu = false;
  bool min_button = false;
  bool max_button = false;
  Attr attr{0, 7};
  std::vector<ControlDesign> controls;
  std::vector<MenuDesign> menu;
};

enum class EventKind { Load, Click };

using Handler = std::function<void(Application&)>;

struct EventBinding {
  std::string source;  // the form's own name for Load, a control or menu item for Click
  EventKind event = EventKind::Load;
  Handler handler;
};

// Everything the forms layer needs to load a form: its design, its module and its event table.
struct FormDescription {
  FormDesign design;
  ModuleName module;
  std::vector<EventBinding> events;
};

}  // namespace bootduet::forms
