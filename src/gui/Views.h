#pragma once
// The Qt view of each window class.
#include <memory>

class QWidget;
class QtScreen;
class Window;
class WindowView;

// The view for the window's class (by its class name); throws InstallError for a class without one.
std::unique_ptr<WindowView> CreateView(Window& window, QtScreen& screen, QWidget* parent);
