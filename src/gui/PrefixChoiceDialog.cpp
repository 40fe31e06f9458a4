/*
 * Lets the user pick one game prefix by listing each candidate as its source and game folder in a
 * list-style input dialog, then turning the chosen text back into that candidate's position.
 */
#include "gui/PrefixChoiceDialog.h"

#include <QInputDialog>
#include <QStringList>

std::optional<std::size_t> AskWhichPrefix(const std::vector<GamePrefix>& candidates, bool uninstall) {
  QStringList items;
  for (const auto& c : candidates)
    items << QStringLiteral("%1 — %2").arg(QString::fromStdString(c.source), QString::fromStdString(c.gameFolder));
  QInputDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Choose the game"));
  dialog.setLabelText(uninstall ? QStringLiteral("The game was found in several Wine prefixes. Take components out of:")
                              : QStringLiteral("The game was found in several Wine prefixes. Install into:"));
  dialog.setOptions(QInputDialog::UseListViewForComboBoxItems);
  dialog.setComboBoxItems(items);
  // The first candidate starts selected; with no candidates value(0) gives an empty string.
  dialog.setTextValue(items.value(0));
  dialog.resize(560, 260);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The index comes from matching the chosen text, so two candidates with the same source and
  // folder both map to the first of them.
  const qsizetype index = items.indexOf(dialog.textValue());
  if (index < 0) return std::nullopt;
  return static_cast<std::size_t>(index);
}
