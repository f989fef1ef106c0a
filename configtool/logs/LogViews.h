/*
 * Four log windows that steer LogView through its protected overrides: title, result text,
 * keyword, operation names and export naming. Each owns the form generated for it, passes the
 * form's widgets to LogView with initView in its constructor, and deletes the form in its
 * destructor. Some overrides get the mode as localMode, others read the base's local flag, and
 * both tell the local database from the printer. The fault log also hooks its close event to check
 * the session afterwards.
 */
#pragma once

#include "LogView.h"

class IpAddrEdit;

namespace Ui {
class logPrintForm;
class LogViewForm;
class TcLogViewForm;
class printErrorLog;
} // namespace Ui

// The printer's print log (1), or the local print database's.
class LogPrintForm : public LogView {
    Q_OBJECT

public:
    explicit LogPrintForm(QWidget* parent = nullptr);
    ~LogPrintForm() override;
    IpAddrEdit* addressEdit() const { return ipEdit; }

protected:
    QString keyword() const override;
    // Goes through keyword(), so a blank address edit, whose text is "...", gives an empty string
    // here too.
    QString keyTextAfterQuery() const override { return keyword(); }
    void resetFilter() override;
    QString windowTitleFor(bool localMode) const override;
    QString resultText(int code) const override;
    QString filePrefix() const override { return QStringLiteral("用户打印日志"); }
    bool enablesBeforeLocal() const override { return false; }

private:
    Ui::logPrintForm* ui;
    // Created in the constructor with this window as its parent, so Qt deletes it; the destructor
    // deletes only ui.
    IpAddrEdit* ipEdit = nullptr;
};

// The printer's user behaviour log (0), or the local user database's.
class LogViewForm : public LogView {
    Q_OBJECT

public:
    explicit LogViewForm(QWidget* parent = nullptr);
    ~LogViewForm() override;

protected:
    QString keyword() const override;
    void resetFilter() override;
    QString windowTitleFor(bool localMode) const override;
    QString resultText(int code) const override;
    QString filePrefix() const override { return QStringLiteral("用户行为日志"); }
    QString legacyHeader() const override { return QStringLiteral("用户名,事件类型,事件,结果,时间"); }

private:
    Ui::LogViewForm* ui;
};

// The printer's trusted-measurement log (2).
class TcLogViewForm : public LogView {
    Q_OBJECT

public:
    explicit TcLogViewForm(QWidget* parent = nullptr);
    ~TcLogViewForm() override;

protected:
    // The title is the same in both modes; the flag is ignored.
    QString windowTitleFor(bool localMode) const override;
    QString resultText(int code) const override;
    const char* searchOperation(bool localMode) const override;
    const char* exportOperation(bool localMode) const override;
    QString filePrefix() const override;
    QString legacyHeader() const override {
        return QStringLiteral("操作时间,度量对象,度量类型,度量基准值,度量测量值,度量比较结果,设备Mac");
    }
    bool processesEventsBeforeSearch() const override { return false; }

private:
    Ui::TcLogViewForm* ui;
};

// The printer's fault log (3).
class PrintErrorLog : public LogView {
    Q_OBJECT

public:
    explicit PrintErrorLog(QWidget* parent = nullptr);
    ~PrintErrorLog() override;
    // Hides the base's resetView(bool), so a call through a PrintErrorLog keeps the mode the view
    // is already in.
    void resetView() { LogView::resetView(local); }

public slots:
    // A reply of the older protocol; nothing sends one here.
    void onQueryLogCallback(int status_code, int user_type, QString strReply, QString sjobId, QString ip);

protected:
    void closeEvent(QCloseEvent* event) override;
    QString windowTitleFor(bool localMode) const override;
    QString resultText(int code) const override;
    const char* searchOperation(bool) const override { return nullptr; }
    const char* exportOperation(bool) const override { return nullptr; }
    QString filePrefix() const override;
    QString middlePart() const override;
    QString legacyHeader() const override { return QStringLiteral("用户名,作业名称,故障信息"); }

private:
    // The session check of a close, once no call waits.
    void checkSessionAfterClose();

    Ui::printErrorLog* ui;
};
