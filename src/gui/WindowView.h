#pragma once
// Base of the Qt views: a dialog bound to a window model. Each view builds its widgets and binds
// them to the model's controls; user events run the model's handlers, then the view shows the
// model's values again. The model's paint handler runs when the window is shown or uncovered,
// never because one control was repainted.
#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "platform/Controls.h"
#include "platform/Window.h"

class QAbstractButton;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class QtScreen;
class PictureWidget;
class RadioGroupWidget;

class WindowView : public QDialog {
  Q_OBJECT
 public:
  WindowView(Window& model, QtScreen& screen, QWidget* parent);
  ~WindowView() override;

  Window& Model() const { return model_; }
  QtScreen& ScreenOf() const { return screen_; }

  // The modal protocol up to the first paint: FormShow, FormActivate, then the window appears
  // (its expose runs FormPaint) and the model's enabled timers start.
  void Start();
  bool Closed() const { return closed_; }

  // Widgets from the model: all of them, or one control's (null when the control has no widget).
  void Refresh();
  QWidget* RefreshControl(const TControl& control);

  // Runs a model handler; an exception becomes an error box. When no other handler of this
  // window is under way, the close request is processed and the view refreshed afterwards.
  void Handle(const std::function<void()>& handler);

  // Starts or stops the Qt timers after the model's timers changed outside its handlers (after a
  // handler this happens by itself).
  void SyncTimers();

  // The widget bound to a control (null when unbound).
  QWidget* WidgetOf(const TControl& control) const;
  int PaintCount() const { return paints_; }

 signals:
  void Finished();

 protected:
  // Binding helpers; each returns the widget it was given. Geometry from the model is applied
  // only where a binding asks for it.
  QLabel* BindLabel(const TControl& control, QLabel* label);
  QAbstractButton* BindButton(TButton& button, QAbstractButton* widget);
  QProgressBar* BindGauge(const TGauge& gauge, QProgressBar* bar);
  PictureWidget* BindImage(const TImage& image, PictureWidget* picture);
  QPlainTextEdit* BindMemo(const TMemo& memo, QPlainTextEdit* edit);
  RadioGroupWidget* BindRadioGroup(TRadioGroup& group, RadioGroupWidget* widget);
  // onClick runs after the item index changed, onCheck(k) after item k was ticked or unticked.
  QListWidget* BindCheckList(TCheckListBox& list, QListWidget* widget, std::function<void()> onClick,
                             std::function<void(int)> onCheck);
  // Any other widget: Enabled and Visible only, plus what refresh does.
  void Bind(const TControl& control, QWidget* widget, std::function<void()> refresh = {},
            bool geometry = false);
  void UseModelGeometry(const TControl& control);

  QString Text(const std::string& ansi) const;
  // A user event: ignored while a handler of this window runs without a nested dialog.
  void UserEvent(const std::function<void()>& handler);
  // After every refresh, for views that place things themselves.
  virtual void Refreshed() {}
  // Shows the view for the first time; the main form overrides it to fill the screen.
  virtual void Appear() { show(); }

  void closeEvent(QCloseEvent* event) override;
  // A handler of this window is under way (the install pipeline): user events wait for it.
  bool Busy() const { return Deferring(); }
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Binding {
    const TControl* control;
    QWidget* widget;
    std::function<void()> refresh;
    bool geometry;
  };
  void ApplyCommon(const Binding& b);
  void AfterHandlers();
  void Exposed();
  void RunPaint();
  bool Deferring() const;  // see WindowView.cpp; Busy() gives it to views
  void Finish();

  Window& model_;
  QtScreen& screen_;
  std::vector<Binding> bindings_;
  std::map<TTimer*, QTimer*> timers_;
  int busy_ = 0;           // handlers of this window on the stack
  int loopLevel_ = 0;      // the screen's nested-loop depth when the outermost handler began
  bool paintPending_ = false;
  bool closePending_ = false;
  bool closed_ = false;
  bool started_ = false;
  bool skipExpose_ = false;
  int paints_ = 0;
};
