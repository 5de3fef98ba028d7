// The preview of one report file (the configuration report, a self-diagnosis log): rendered
// through its stylesheet into a text browser, printed through the print dialog. Given a file
// pattern instead, it first lists the matching self-diagnosis logs with device, number, serial
// and date, newest first, and shows the one the user picks. Modal; Enter, Escape and the close
// box leave it open, only Exit closes it, and no window of it opens a context menu.
#pragma once
#include "guictl/list_ctrl.h"

#include <QDialog>
#include <QIcon>
#include <QRect>

#include <cstdint>
#include <memory>

class QLineEdit;
class QPrinter;
class QPushButton;
class QTextBrowser;

namespace gui {

class CMmiPreviewDlg : public QDialog {
    Q_OBJECT

  public:
    enum ControlId : int32_t {
        kIdExit = 1012,
        kIdPrint = 1014,
        kIdBrowser = 1015,
        kIdList = 1016,
        kIdFileName = 1021
    };
    static constexpr int32_t kTemplateWidth = 510, kTemplateHeight = 300;
    static constexpr int32_t kNetworkNameChars = 37, kSerialPortNameChars = 26;
    static constexpr int32_t kLongestName = 259;

    explicit CMmiPreviewDlg(QWidget* parent = nullptr);
    ~CMmiPreviewDlg() override;

    // A null text clears.
    void SetFile(const QString& file) { file_ = file; }
    void SetFolder(const QString& pattern) { pattern_ = pattern; }
    // The sort key of a report name (0: no report name) and its fields.
    static uint32_t ParseReportFileName(const QString& name, QString& device, QString& number,
                                        QString& serial, QString& dateTime);
    void ShowContent();
    void OnPrint();
    void OnExit();
    // Prints the shown report on the printer (the print dialog's, or a PDF file's).
    bool PrintTo(QPrinter& printer) const;
    // The printer Print offers in its print dialog; kept from one Print to the next.
    QPrinter& Printer();

    QTextBrowser* Browser() const { return browser_; }
    CMmiListCtrl* List() const { return list_; }
    QLineEdit* FileName() const { return fileName_; }
    QPushButton* PrintButton() const { return print_; }
    const QString& File() const { return file_; }
    bool ShowsBrowser() const;

    // Only Exit ends the dialog.
    void accept() override {}
    void reject() override {}

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool OnInitDialog();
    void pick(int32_t row, bool show);

    QTextBrowser* browser_ = nullptr;
    CMmiListCtrl* list_ = nullptr;
    QLineEdit* fileName_ = nullptr;
    QPushButton* print_ = nullptr;
    QPushButton* exit_ = nullptr;
    QIcon icon_;
    QString file_;
    QString pattern_;
    QRect browserPlace_;
    std::unique_ptr<QPrinter> printer_;
    bool initialised_ = false;
};

} // namespace gui
