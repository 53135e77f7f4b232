/*
 * Builds the port settings dialog at template positions in 8-point dialog units and moves four
 * public values into and out of it. The caller sets nodePort, minPort, maxPort and rangeEnabled;
 * exec then calls OnInitDialog, which copies these values into the check box and spin boxes and
 * enables the range controls, and only then runs the modal loop. accept copies the spins back and
 * closes only when a checked range spans at least kMinimumRangePorts. OnRangeClicked keeps the
 * range controls enabled or disabled in step with the check box.
 */
#include "ui/PropatyDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "ui/DialogUnits.h"
#include "ui/MessageBoxSeam.h"

namespace {
// These bounds reach the spin boxes only in OnInitDialog; until then each keeps QSpinBox's default
// range.
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
constexpr int kMinimumRangePorts = 20;
}  // namespace

CPropatyDlg::CPropatyDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  const CDialogUnits du = CDialogUnits::eightPoint();
  setWindowTitle(QStringLiteral("ポート設定"));
  setFont(du.font());
  // 190 x 165 units come to 285 x 268 px, since 165 * 1.625 = 268.125 rounds to 268.
  setFixedSize(du.size(190, 165));
  createControls();
}

CPropatyDlg::~CPropatyDlg() = default;

std::unique_ptr<QSpinBox> CPropatyDlg::portSpin(int x, int y, int width, Qt::Alignment alignment) {
  // The edit and its up-down at the edit's right form one control spanning the edit's place.
  auto spin = std::make_unique<QSpinBox>(this);
  // A height of 14 units is lround(14 * 1.625) = 23 px.
  spin->setGeometry(CDialogUnits::eightPoint().rect(x, y, width, 14));
  spin->setAlignment(alignment);
  spin->setGroupSeparatorShown(false);
  return spin;
}

void CPropatyDlg::createControls() {
  const CDialogUnits du = CDialogUnits::eightPoint();
  nodeGroup_ = std::make_unique<QGroupBox>(QStringLiteral("ノード接続ポート番号"), this);
  nodeGroup_->setGeometry(du.rect(12, 4, 168, 40));
  nodePortSpin_ = portSpin(40, 23, 68, Qt::AlignCenter);

  rangeGroup_ = std::make_unique<QGroupBox>(QStringLiteral("APP接続用ポート制御"), this);
  rangeGroup_->setGeometry(du.rect(12, 46, 168, 92));
  rangeCheck_ = std::make_unique<QCheckBox>(QStringLiteral("ポート範囲を制限する"), this);
  rangeCheck_->setGeometry(du.rect(30, 60, 85, 10));
  // The check box grows only if its text needs more than the 85 units (lround(127.5) = 128 px) it
  // was given.
  CDialogUnits::growToFit(rangeCheck_.get());
  connect(rangeCheck_.get(), &QCheckBox::clicked, this, [this] { OnRangeClicked(); });
  minLabel_ = std::make_unique<QLabel>(QStringLiteral("MIN-PORT"), this);
  minLabel_->setGeometry(du.rect(66, 75, 34, 8));
  CDialogUnits::growToFit(minLabel_.get());
  minPortSpin_ = portSpin(108, 72, 60, Qt::AlignLeft | Qt::AlignVCenter);
  maxLabel_ = std::make_unique<QLabel>(QStringLiteral("MAX-PORT"), this);
  maxLabel_->setGeometry(du.rect(66, 91, 36, 8));
  CDialogUnits::growToFit(maxLabel_.get());
  maxPortSpin_ = portSpin(108, 90, 60, Qt::AlignLeft | Qt::AlignVCenter);

  note_ = std::make_unique<QLabel>(QStringLiteral("ポート範囲は 20 Port以上\nとなるように設定してください。"), this);
  note_->setGeometry(du.rect(18, 114, 156, 21));
  note_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  note_->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  CDialogUnits::growToFit(note_.get());

  ok_ = std::make_unique<QPushButton>(QStringLiteral("OK"), this);
  ok_->setGeometry(du.rect(12, 144, 50, 14));
  ok_->setDefault(true);
  connect(ok_.get(), &QPushButton::clicked, this, [this] { accept(); });
  cancel_ = std::make_unique<QPushButton>(QStringLiteral("キャンセル"), this);
  cancel_->setGeometry(du.rect(126, 144, 50, 14));
  connect(cancel_.get(), &QPushButton::clicked, this, [this] { reject(); });
}

void CPropatyDlg::OnInitDialog() {
  UpdateData(false);
  const std::pair<QSpinBox*, int> spins[] = {
      {nodePortSpin_.get(), nodePort}, {minPortSpin_.get(), minPort}, {maxPortSpin_.get(), maxPort}};
  for (const auto& [spin, value] : spins) {
    // The range is set before the value because setValue clamps to the current range; a port of
    // 8000 would otherwise be cut to the default maximum of 99.
    spin->setRange(kLowestPort, kHighestPort);
    spin->setValue(value);
  }
  enableRangeControls();
}

int CPropatyDlg::exec() {
  OnInitDialog();
  return QDialog::exec();
}

void CPropatyDlg::accept() {
  UpdateData(true);
  nodePortSpin_->interpretText();  // a number typed but not yet confirmed counts
  nodePort = nodePortSpin_->value();
  // With the range off, minPort and maxPort keep the values the caller put in.
  if (rangeEnabled != 0) {
    minPortSpin_->interpretText();
    maxPortSpin_->interpretText();
    minPort = minPortSpin_->value();
    maxPort = maxPortSpin_->value();
    // Both ends count: min 1000 and max 1019 give 1019 - 1000 + 1 = 20 ports, just enough, while
    // max 1018 is refused.
    if (maxPort - minPort + 1 < kMinimumRangePorts) {
      appMessageBox(this, QStringLiteral("ポートの範囲は２０ポート以上となるように設定してください)"),
                    CMessageBoxSeam::kOk);
      // Returning without QDialog::accept keeps the dialog open for another try.
      return;
    }
  }
  UpdateData(true);
  QDialog::accept();
}

void CPropatyDlg::OnRangeClicked() {
  // The new check state must reach rangeEnabled first, because enableRangeControls reads that
  // field and not the box.
  UpdateData(true);
  enableRangeControls();
}

void CPropatyDlg::UpdateData(bool take) {
  if (take) {
    rangeEnabled = rangeCheck_->isChecked() ? 1 : 0;
  } else {
    rangeCheck_->setChecked(rangeEnabled != 0);
  }
}

void CPropatyDlg::enableRangeControls() {
  const bool enable = rangeEnabled != 0;
  // The two labels, and each edit together with its up-down.
  QWidget* const rangeControls[] = {minLabel_.get(), minPortSpin_.get(), maxLabel_.get(), maxPortSpin_.get()};
  for (QWidget* control : rangeControls) control->setEnabled(enable);
}
