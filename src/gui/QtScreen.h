#pragma once
// The Qt screen: shows each window model through its Qt view and runs the modal protocol there.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PrefixSearch.h"
#include "platform/Screen.h"

class QWidget;
class WindowView;

class QtScreen : public Screen {
 public:
  // codePage: the ANSI code page of the installer's texts (1251 Russian, 1252 Western).
  QtScreen(FileSystem& fs, int codePage);
  ~QtScreen() override;
  QtScreen(const QtScreen&) = delete;
  QtScreen& operator=(const QtScreen&) = delete;

  int ShowModal(Window& window) override;
  void RunMainForm(Window& window) override;
  MessageAnswer MessageBox(const std::string& text, const std::string& caption,
                           MessageButtons buttons) override;
  std::optional<std::string> BrowseForFolder(const FolderRequest& request) override;
  void Repaint(Window& window, const TControl* control = nullptr) override;

  FileSystem& Files() const { return fs_; }
  int CodePage() const { return codePage_; }
  QString Text(const std::string& ansi) const;

  // Runs model code; an exception is shown in an error box instead of reaching Qt's event loop.
  // False when it threw.
  bool Guard(QWidget* parent, const std::function<void()>& code);

  // Shows the models' values again in every open view but one.
  void RefreshViews(const WindowView* except);

  // The view showing a window, or null.
  WindowView* ViewOf(const Window& window) const;
  // Depth of the dialogs (windows, message boxes, folder browsers) running their own loops.
  int NestedLoops() const { return nestedLoops_; }
  // Set while Repaint lets pending paint events through.
  bool InRepaint() const { return repaintDepth_ > 0; }

  // Called from the event loop once a window's view is up (tests drive the views from here).
  std::function<void(WindowView&)> onShown;

 private:
  int Run(Window& window, bool mainForm);
  std::unique_ptr<WindowView> MakeView(Window& window, bool mainForm);
  QWidget* DialogParent() const;
  // The host folder of a Windows path, or empty when it names no folder.
  QString HostFolder(const std::string& path);
  const std::vector<GamePrefix>& GamePrefixes();

  FileSystem& fs_;
  int codePage_;
  std::map<const Window*, WindowView*> views_;
  std::vector<WindowView*> stack_;  // views on show, innermost last
  int nestedLoops_ = 0;
  int repaintDepth_ = 0;
  QString lastFolder_;
  std::optional<std::vector<GamePrefix>> gamePrefixes_;  // searched once, when first browsing
};
