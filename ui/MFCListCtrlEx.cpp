/*
 * Wraps a QTableWidget as a read-only report list that keeps a selection mark. The constructor's
 * slot copies each current-row change into selectionMark_, and rebuilding_ mutes that slot so
 * rebuild can clear the rows, refill them through InsertItem and then restore the mark and
 * selection itself. DeleteAllItems resets the mark to -1, so rebuild has to read it first.
 */
#include "ui/MFCListCtrlEx.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include <memory>

CMFCListCtrlEx::CMFCListCtrlEx(QWidget* parent) : QTableWidget(parent) {
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(17);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setFixedHeight(20);
  // Clearing and refilling rows moves the current index; without rebuilding_ those moves would
  // overwrite the remembered mark, and an invalid index never does.
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
    // Only the user moves the mark; a rebuild restores it itself.
    if (!rebuilding_ && current.isValid()) selectionMark_ = current.row();
  });
}

void CMFCListCtrlEx::SetExtendedStyle() {
  setShowGrid(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
}

void CMFCListCtrlEx::InsertColumn(int index, const QString& title, int widthPx) {
  insertColumn(index);
  auto header = std::make_unique<QTableWidgetItem>(title);
  header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setHorizontalHeaderItem(index, header.release());  // the table takes the item
  setColumnWidth(index, widthPx);
}

QString CMFCListCtrlEx::GetItemText(int item, int subItem) const {
  const QTableWidgetItem* cell = this->item(item, subItem);
  return cell ? cell->text() : QString();
}

void CMFCListCtrlEx::selectItem(int item) {
  // Out-of-range indexes, -1 included, are ignored, so a mark left past the end selects nothing.
  if (item < 0 || item >= rowCount()) return;
  selectRow(item);
  scrollToItem(this->item(item, 0), QAbstractItemView::EnsureVisible);
}

bool CMFCListCtrlEx::isItemSelected(int item) const {
  return item >= 0 && item < rowCount() && selectionModel()->isRowSelected(item, QModelIndex());
}

void CMFCListCtrlEx::DeleteAllItems() {
  clearSelection();
  setRowCount(0);
  selectionMark_ = -1;
}

void CMFCListCtrlEx::InsertItem(int item, const QStringList& texts) {
  insertRow(item);
  for (int column = 0; column < columnCount(); ++column) {
    // Missing texts give empty cells and extra texts are dropped: with three columns, {"a"} fills
    // "a", "", "".
    auto cell = std::make_unique<QTableWidgetItem>(column < texts.size() ? texts[column] : QString());
    setItem(item, column, cell.release());  // the table takes the item
  }
}

void CMFCListCtrlEx::rebuild(const std::vector<QStringList>& rows) {
  const int mark = GetSelectionMark();
  rebuilding_ = true;
  // Updates stay off so the whole refill repaints only once.
  setUpdatesEnabled(false);
  DeleteAllItems();
  for (std::size_t i = 0; i < rows.size(); ++i) InsertItem(static_cast<int>(i), rows[i]);
  // A mark of 5 on a list now 3 rows long stays 5, and selectItem then selects nothing.
  if (mark >= 0 && !rows.empty()) {
    SetSelectionMark(mark);
    selectItem(mark);
  }
  setUpdatesEnabled(true);
  rebuilding_ = false;
}
