#pragma once
// The list view of the three panels: a report view with grid lines and full-row selection. It keeps
// a selection mark like the platform's list view, so a rebuild can put the selection back by index.
#include <QStringList>
#include <QTableWidget>

#include <vector>

class CMFCListCtrlEx : public QTableWidget {
 public:
  explicit CMFCListCtrlEx(QWidget* parent);

  /// Grid lines and full-row select.
  void SetExtendedStyle();
  void InsertColumn(int index, const QString& title, int widthPx);

  int GetItemCount() const { return rowCount(); }
  QString GetItemText(int item, int subItem) const;
  /// The item the user last selected, or the one set by SetSelectionMark; may name a row that no
  /// longer exists. -1 when there is none.
  int GetSelectionMark() const { return selectionMark_; }
  void SetSelectionMark(int item) { selectionMark_ = item; }
  /// Selects the item and scrolls it fully into view; nothing happens for an item that does not exist.
  void selectItem(int item);
  bool isItemSelected(int item) const;

  /// Replaces every item by rows (one text per column), in order, with redrawing off, and puts the
  /// selection back on the remembered index when the list is not empty. The index is used unchanged
  /// even if the list became shorter.
  void rebuild(const std::vector<QStringList>& rows);

 private:
  void DeleteAllItems();
  void InsertItem(int item, const QStringList& texts);

  int selectionMark_ = -1;
  bool rebuilding_ = false;
};
