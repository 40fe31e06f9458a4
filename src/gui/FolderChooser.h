#pragma once
// The folder browser's dialog. Qt's own rather than the desktop's, so that it shows the prompt
// inside it, lists hidden folders (a game in ~/.wine is otherwise out of reach) and offers the
// Wine drives and prefixes in its side bar.
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <vector>

class QLabel;

struct SideBarPlace {
  QString folder;  // host path
  QString label;   // shown instead of the folder's name ("C:"); empty: the name
};

class FolderChooser : public QFileDialog {
  Q_OBJECT

 public:
  // Places that are no folder, or the same folder as an earlier one, are left out.
  FolderChooser(QWidget* parent, const QString& prompt, const QString& startFolder,
                const std::vector<SideBarPlace>& places);
  ~FolderChooser() override;

  QString Prompt() const;
  // The side bar's rows as it shows them: a place's label, else its folder's name.
  QStringList PlaceTexts() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* prompt_;
  // Qt keeps the side bar of its dialog in the user's settings for every program: ours are put back
  // before it saves them.
  QList<QUrl> usersPlaces_;
};
