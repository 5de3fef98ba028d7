// The remote-device page: the toolkit's table of remote VCIs (reached at a given address, not
// found by discovery) as a list of serial number, logical number, address and a free text,
// with New, Change and Delete through the "Edit Data" dialog. After every change the whole list
// is withdrawn from the toolkit and sent again, so the toolkit's table equals the list.
#pragma once
#include "guiadmin/page_base.h"
#include "guictl/list_ctrl.h"

#include <QDialog>
#include <QIcon>

#include <array>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

namespace gui {

class CMmiRemoteDeviceEditDlg : public QDialog {
    Q_OBJECT

  public:
    enum ControlId : int32_t {
        kIdOk = 1,
        kIdCancel = 2,
        kIdPrompt = 1024,
        kIdSerial = 1032,
        kIdSerialLabel = 1033,
        kIdNumberLabel = 1034,
        kIdNumber = 1035,
        kIdAddressLabel = 1036,
        kIdAddress = 1037,
        kIdInfoLabel = 1038,
        kIdInfo = 1039
    };
    // The buffers of GetData, their terminator included.
    static constexpr int32_t kBufferChars = 128;

    explicit CMmiRemoteDeviceEditDlg(QWidget* parent = nullptr);

    void SetData(const QString& serial, const QString& number, const QString& address,
                 const QString& information);
    // Each text cut to fit its buffer.
    void GetData(QString& serial, QString& number, QString& address, QString& information) const;
    // OK takes the edit texts first.
    void accept() override;
    QLineEdit* Edit(int32_t id) const;

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    std::array<QString, 4> texts_; // serial, number, address, information
    QIcon icon_;
    bool initialised_ = false;
};

class CMmiRemoteDevicePage : public CMmiPageBase {
    Q_OBJECT

  public:
    enum ControlId : int32_t {
        kIdMessage = 1001,
        kIdList = 1017,
        kIdNew = 1031,
        kIdChange = 1032,
        kIdDelete = 1033
    };
    static constexpr int32_t kTemplateWidth = 345, kTemplateHeight = 186;
    // Entries of fewer characters are no remote device.
    static constexpr int32_t kShortestEntry = 8;
    // What is read of a cell, its terminator included.
    static constexpr int32_t kCellChars = 128;

    explicit CMmiRemoteDevicePage(QWidget* parent = nullptr);

    void LoadRemoteDevices();
    // Row -1 for a new row; whether the user confirmed.
    bool EditRemoteDevice(int32_t row);
    // Every row to the toolkit with this activate value.
    void ApplyRemoteDevices(int32_t activate);
    void OnDelete();

    CMmiListCtrl* List() const { return list_; }
    int32_t RowCount() const { return rows_; }

  private:
    QString cell(int32_t row, int32_t column) const;

    CMmiListCtrl* list_ = nullptr;
    QLabel* message_ = nullptr;
    int32_t rows_ = 0;
};

} // namespace gui
