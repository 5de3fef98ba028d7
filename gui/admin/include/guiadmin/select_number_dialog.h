// The select-number dialog of the check-in page: the logical numbers 1 to MaxDeviceNumber (at
// most 99) as coloured badges, those other VCIs use greyed; OK takes the selected number.
// Runs modally; whatever it returns, the caller reads GetNumber, which is still the current
// number unless OK took a selected entry.
#pragma once
#include "guictl/number_list.h"

#include <QDialog>
#include <QIcon>

#include <cstdint>
#include <vector>

class QLabel;
class QPushButton;

namespace gui {

class CMmiSelectNumberDlg : public QDialog {
    Q_OBJECT

  public:
    enum ControlId : int32_t { kIdOk = 1, kIdCancel = 2, kIdList = 1016, kIdPrompt = 1024 };
    static constexpr int32_t kMostNumbers = 99;
    static constexpr int32_t kFontPoints = 24;

    explicit CMmiSelectNumberDlg(QWidget* parent = nullptr);

    void SetNumbersInUse(std::vector<int32_t> numbers) { inUse_ = std::move(numbers); }
    void SetNumber(int32_t number) { number_ = number; }
    void SetHardwareId(int32_t id) { hardwareId_ = id; }
    int32_t GetNumber() const { return number_; }
    CMmiNumberListCtrl* List() const { return list_; }

    bool OnInitDialog();
    // OK: the selected entry's number becomes the current one.
    void accept() override;

    // The badge picture of a hardware id (the image list's index).
    static int32_t PictureOf(int32_t hardwareId);

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    CMmiNumberListCtrl* list_ = nullptr;
    QLabel* prompt_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QIcon icon_;
    std::vector<int32_t> inUse_;
    int32_t number_ = 0;
    int32_t hardwareId_ = 25;
    bool initialised_ = false;
};

} // namespace gui
