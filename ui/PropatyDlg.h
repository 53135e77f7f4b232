#pragma once
// The port settings dialog: the node port and the session port range. The command that opens it fills
// the four values and applies them after OK; the dialog itself only enforces that an enabled range
// holds at least 20 ports.
#include <QDialog>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

class CPropatyDlg : public QDialog {
 public:
  explicit CPropatyDlg(QWidget* parent);
  ~CPropatyDlg() override;

  /// Shows the four values in the controls and enables the range controls to match the check box.
  void OnInitDialog();
  /// OnInitDialog, then the modal loop.
  int exec() override;
  /// OK and Enter: reads the ports back and refuses an enabled range of fewer than 20 ports.
  void accept() override;
  /// Click on the check box: the six range controls follow it.
  void OnRangeClicked();

  int nodePort = 0;
  int minPort = 0;
  int maxPort = 0;
  int rangeEnabled = 0;

  QSpinBox* nodePortSpin() const { return nodePortSpin_.get(); }
  QSpinBox* minPortSpin() const { return minPortSpin_.get(); }
  QSpinBox* maxPortSpin() const { return maxPortSpin_.get(); }
  QCheckBox* rangeCheck() const { return rangeCheck_.get(); }
  QLabel* minLabel() const { return minLabel_.get(); }
  QLabel* maxLabel() const { return maxLabel_.get(); }
  QPushButton* okButton() const { return ok_.get(); }
  QPushButton* cancelButton() const { return cancel_.get(); }

 private:
  void createControls();
  std::unique_ptr<QSpinBox> portSpin(int x, int y, int width, Qt::Alignment alignment);
  /// Data exchange of the check box: towards it (show) or from it (take).
  void UpdateData(bool take);
  void enableRangeControls();

  std::unique_ptr<QGroupBox> nodeGroup_;
  std::unique_ptr<QSpinBox> nodePortSpin_;
  std::unique_ptr<QGroupBox> rangeGroup_;
  std::unique_ptr<QCheckBox> rangeCheck_;
  std::unique_ptr<QLabel> minLabel_;
  std::unique_ptr<QSpinBox> minPortSpin_;
  std::unique_ptr<QLabel> maxLabel_;
  std::unique_ptr<QSpinBox> maxPortSpin_;
  std::unique_ptr<QLabel> note_;
  std::unique_ptr<QPushButton> ok_;
  std::unique_ptr<QPushButton> cancel_;
};
