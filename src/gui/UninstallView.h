#pragma once
// The Qt view of the uninstall window.
#include <memory>

class QWidget;
class QtScreen;
class TBulwixUninstall;
class WindowView;

std::unique_ptr<WindowView> CreateUninstallView(TBulwixUninstall& form, QtScreen& screen, QWidget* parent);
