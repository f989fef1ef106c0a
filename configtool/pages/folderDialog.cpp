/*
 * Lets the user enter or change one shared scan folder, test it and store it on the printer.
 * createForm fills the fields from edited and connects the change handlers, which copy input back
 * into edited. Test and save both begin with checkInput, which checks the visible fields again and
 * copies address and ports over, and then send edited through a SystemFacade. Only a successful
 * save ends in accept(); cancel and logout both reject.
 */
#include "folderDialog.h"

#include "ui_folderDialog.h"

#include "AddressCheck.h"
#include "GlobalError.h"
#include "PageSupport.h"
#include "SetwrightApp.h"
#include "ShellMessage.h"
#include "SystemFacade.h"

#include <QButtonGroup>
#include <QDebug>

using pages::emitApp;
using pages::session;
using pages::token;

namespace {

// The limits of the data port range. As the lowest port must stay below the highest, the former
// can run from 45000 to 45999 and the latter from 45001 to 46000.
constexpr int kDataPortLow = 45000;
constexpr int kDataPortHigh = 46000;

// A port field's value; 0 for a text outside the port form.
int decimal(const QString& text) {
    // The 0 lies below the data port limits, so the range checks refuse a malformed text too,
    // without a test of their own.
    return isPortText(text) ? text.toInt() : 0;
}

} // namespace

// edited is the dialog's own copy, so the caller's config stays as it was. folders is only pointed
// to: it may be null, which skips the check for duplicate names, and otherwise has to outlive the
// dialog.
folderDialog::folderDialog(bool editMode, const ShareFolderConfigList* folders,
                           const ScanFolderConfig& config, QWidget* parent)
    : QDialog(parent), ui(new Ui::folderDialog), edited(config), folders(folders), editMode(editMode) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
    ui->setupUi(this);
    createForm();
    connect(ui->saveButton, &QPushButton::clicked, this, &folderDialog::onSaveButton);
    connect(ui->cancelButton, &QPushButton::clicked, this, &folderDialog::onCancelButton);
    if (SetwrightApp* app = SetwrightApp::instance()) {
        connect(app, &SetwrightApp::logout, this, &folderDialog::onLogout);
    }
    setWindowTitle(editMode ? tr("编辑文件夹") : tr("新增文件夹"));
}

folderDialog::~folderDialog() = default;

void folderDialog::createForm() {
    ui->nameEdit->setText(edited.displayName());
    // The name is the key by which a folder is looked up, so it stays fixed while an existing
    // folder is edited.
    ui->nameEdit->setReadOnly(editMode);
    typeGroup = new QButtonGroup(this);
    typeGroup->addButton(ui->ftpButton);
    typeGroup->addButton(ui->smbButton);
    ui->ftpButton->setChecked(edited.type() == QLatin1String("ftp"));
    ui->smbButton->setChecked(edited.type() == QLatin1String("smb"));
    ui->hostEdit->setValidator(new Ipv4Validator(ui->hostEdit));
    ui->hostEdit->setText(edited.address());
    ui->portEdit->setValidator(new PortValidator(ui->portEdit));
    ui->portEdit->setText(QString::number(edited.port()));
    // A new folder starts with the full range, while an existing one shows the data ports it came
    // with.
    if (!editMode) {
        edited.setDataPortMin(kDataPortLow);
        edited.setDataPortMax(kDataPortHigh);
    }
    ui->dataPortMinEdit->setText(QString::number(edited.dataPortMin()));
    ui->dataPortMaxEdit->setText(QString::number(edited.dataPortMax()));
    for (QLineEdit* edit : {ui->dataPortMinEdit, ui->dataPortMaxEdit}) {
        edit->setValidator(new PortValidator(edit));
    }
    ui->rangeHintLabel->setText(tr("(范围须在") + QString::number(kDataPortLow) + tr("到") +
                                QString::number(kDataPortHigh) + QStringLiteral(")"));
    ui->pathEdit->setText(edited.pathName());
    ui->userEdit->setText(edited.loginName());
    ui->passwordEdit->setText(edited.loginPassword());
    ui->errorLabel->hide();
    if (edited.type() == QLatin1String("ftp")) {
        showDataPorts(true);
        ui->formGroupBox->setFixedHeight(360);
    } else if (edited.type() == QLatin1String("smb")) {
        showDataPorts(false);
        ui->formGroupBox->setFixedHeight(310);
    }

    // The handlers are connected after the fields are filled, because setText also emits
    // textChanged. Connected earlier, the initial port text would run through setPort and remove
    // the note that the printer sent an unreadable port.
    connect(ui->nameEdit, &QLineEdit::textChanged, this, &folderDialog::onNameChanged);
    connect(typeGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &folderDialog::onTypeButtonClicked);
    connect(ui->hostEdit, &QLineEdit::textChanged, this, &folderDialog::onHostNameChanged);
    connect(ui->portEdit, &QLineEdit::textChanged, this, &folderDialog::onPortChanged);
    connect(ui->dataPortMinEdit, &QLineEdit::textChanged, this, &folderDialog::onRangeEditMinChanged);
    connect(ui->dataPortMaxEdit, &QLineEdit::textChanged, this, &folderDialog::onRangeEditMaxChanged);
    connect(ui->pathEdit, &QLineEdit::textChanged, this, &folderDialog::onPathChanged);
    connect(ui->userEdit, &QLineEdit::textChanged, this, &folderDialog::onUserChanged);
    connect(ui->passwordEdit, &QLineEdit::textChanged, this, &folderDialog::onPassWordChanged);
    connect(ui->testButton, &QPushButton::clicked, this, &folderDialog::onTestButton);
}

void folderDialog::showDataPorts(bool shown) {
    for (QWidget* widget :
         std::initializer_list<QWidget*>{ui->dataPortLabel, ui->dataPortMinEdit, ui->separatorEdit,
                                         ui->dataPortMaxEdit, ui->rangeHintLabel}) {
        widget->setVisible(shown);
    }
}

void folderDialog::showError(const QString& text) {
    ui->errorLabel->setText(text);
    ui->errorLabel->show();
}

bool folderDialog::isValidAddress(const QString& text) {
    return isIpv4Address(text);
}

// A taken name is not copied, so edited keeps the last free one: with "scan1" taken, typing it
// leaves "scan" in edited. checkInput refuses to go on while the field shows the duplicate.
void folderDialog::onNameChanged(const QString& text) {
    if (editMode) {
        return;
    }
    if (folders != nullptr && folders->contains(text)) {
        showError(tr("名称重复"));
        return;
    }
    ui->errorLabel->hide();
    edited.setDisplayName(text);
    edited.setName(text);
}

// An unfinished or wrong address turns red and is not copied; edited holds the last valid one
// until checkInput takes over the field's text.
void folderDialog::onHostNameChanged(const QString& text) {
    const bool valid = isValidAddress(text);
    QPalette palette = ui->hostEdit->palette();
    palette.setColor(QPalette::Text, valid ? Qt::black : Qt::red);
    ui->hostEdit->setPalette(palette);
    if (valid) {
        edited.setAddress(text);
    }
}

// A text outside the port form is stored as 0. This also runs when a click on a type button writes
// the port field.
void folderDialog::onPortChanged(const QString& text) {
    edited.setPort(decimal(text));
}

void folderDialog::onPathChanged(const QString& text) {
    edited.setPathName(text);
}

void folderDialog::onUserChanged(const QString& text) {
    edited.setLoginName(text);
}

void folderDialog::onPassWordChanged(const QString& text) {
    edited.setLoginPassword(text);
}

void folderDialog::onRangeEditMinChanged(const QString& text) {
    const int value = decimal(text);
    // Runs on every change, so while 45010 is being typed the error stays up until the last digit.
    // A refused value leaves edited as it was.
    if (value < kDataPortLow || value > kDataPortHigh - 1) {
        showError(tr("端口最小值范围异常"));
        return;
    }
    ui->errorLabel->clear();
    ui->errorLabel->hide();
    edited.setDataPortMin(value);
}

void folderDialog::onRangeEditMaxChanged(const QString& text) {
    const int value = decimal(text);
    // Mirrors the check of the lowest port, one higher at both ends. How the two ports compare
    // with each other is left to checkInput.
    if (value > kDataPortHigh || value <= kDataPortLow) {
        showError(tr("端口最大值范围异常"));
        return;
    }
    ui->errorLabel->clear();
    ui->errorLabel->hide();
    edited.setDataPortMax(value);
}

void folderDialog::onTypeButtonClicked(QAbstractButton* button) {
    ui->errorLabel->hide();
    // The group is exclusive, so only the button now checked gets past the test below.
    for (QAbstractButton* member : typeGroup->buttons()) {
        qDebug() << QStringLiteral("Button : %1 is %2")
                        .arg(button->text(),
                             member->isChecked() ? QStringLiteral("Checked") : QStringLiteral("Unchecked"));
        if (!member->isChecked()) {
            continue;
        }
        // The button's text is itself stored as the type and compared with "ftp" and "smb", so
        // these two labels must not be translated.
        edited.setType(button->text());
        const bool ftp = button->text() == QLatin1String("ftp");
        if (ftp || button->text() == QLatin1String("smb")) {
            // Writing the field triggers onPortChanged, which puts the new port into edited; no
            // separate setPort is needed.
            ui->portEdit->setText(ftp ? QStringLiteral("21") : QStringLiteral("445"));
            showDataPorts(ftp);
            ui->formGroupBox->setFixedHeight(ftp ? 350 : 310);
            setFixedHeight(ftp ? 430 : 390);
        }
        ui->portEdit->setReadOnly(true);
    }
}

// Returns 0 when edited is ready to be sent, otherwise the code of the first check that failed,
// with its message already shown. The codes do not follow the order of the checks: the port check
// comes third and returns 8. The callers only tell zero from non-zero.
int folderDialog::checkInput() {
    if (!editMode && folders != nullptr && folders->contains(ui->nameEdit->text())) {
        showError(tr("名称重复"));
        return 1;
    }
    if (!isValidAddress(ui->hostEdit->text())) {
        showError(tr("主机IP错误"));
        return 2;
    }
    // A port set from the printer's folder passes no validator.
    if (!isPortText(ui->portEdit->text())) {
        showError(tr("端口无效(1-65535)"));
        return 8;
    }
    ui->errorLabel->hide();
    if (ui->nameEdit->text().isEmpty()) {
        showError(tr("请输入名称"));
        return 3;
    }
    // Only an smb folder needs a path; an ftp folder may leave it empty.
    if (edited.type() == QLatin1String("smb") && edited.pathName().isEmpty()) {
        showError(tr("路径为空"));
        return 4;
    }
    const int high = decimal(ui->dataPortMaxEdit->text());
    const int low = decimal(ui->dataPortMinEdit->text());
    if (high > kDataPortHigh || high <= kDataPortLow) {
        showError(tr("端口最大值范围异常"));
        return 5;
    }
    if (low > kDataPortHigh - 1 || low < kDataPortLow) {
        showError(tr("端口最小值范围异常"));
        return 6;
    }
    // Each end can be in range and the pair still be wrong: 45500 with 45500 is refused, 45500
    // with 45501 passes.
    if (low >= high) {
        showError(tr("端口范围异常"));
        return 7;
    }
    // What is sent is what the fields show, whatever edits went before.
    edited.setAddress(ui->hostEdit->text());
    edited.setPort(ui->portEdit->text().toInt());
    edited.setDataPortMin(low);
    edited.setDataPortMax(high);
    return 0;
}

void folderDialog::setButtonsEnabled(bool enabled) {
    ui->saveButton->setEnabled(enabled);
    ui->testButton->setEnabled(enabled);
    // Lets the changed buttons be painted before the caller goes on to a call that blocks the
    // thread. Other waiting events, a logout among them, are handled here as well.
    QCoreApplication::processEvents();
}

void folderDialog::onTestButton() {
    if (checkInput() != 0) {
        return;
    }
    int code = 0;
    {
        SystemFacade facade(session());
        emitApp(&SetwrightApp::stopLogout);
        // Tests the values as entered, which need not be stored on the printer yet.
        code = facade.testConnect(token(), edited);
        pages::record("SANSHAREFOLDERTEST", code);
        setButtonsEnabled(true);
        const QString title = tr("文件夹连接测试");
        switch (code) {
        case 0:
            emitApp(&SetwrightApp::restartIdleLock);
            qv::showShellMessage(this, QMessageBox::Information, title,
                                 connectionTestText(edited.displayName(), true));
            break;
        // This code means that the test ran and the folder was not reached. It counts as a result,
        // so the idle lock is restarted just as after a success.
        case 20005:
            emitApp(&SetwrightApp::restartIdleLock);
            qv::showShellMessage(this, QMessageBox::Critical, title,
                                 connectionTestText(edited.displayName(), false));
            break;
        default:
            // An invalid token ends the session: the dialog closes through the logout, as cancelled.
            pages::reportFailure(this, title, code);
        }
    }
}

void folderDialog::onSaveButton() {
    if (checkInput() != 0) {
        return;
    }
    SystemFacade facade(session());
    setButtonsEnabled(false);
    // "cover" replaces the folder that is being edited, "append" adds a new one.
    const QByteArray tableData =
        scanFolderTableData(edited, editMode ? QStringLiteral("cover") : QStringLiteral("append"));
    // Logged through the masking function, because tableData holds the login password.
    qDebug().noquote() << "onSaveButton" << scanFolderTableForLog(tableData);
    emitApp(&SetwrightApp::stopLogout);
    const int code = facade.importTableData(token(), tableData.toStdString());
    pages::record("SANSHAREFOLDERINPUT", code);
    const QString title = tr("扫描设置");
    if (code == 0) {
        // A confirmed save settles any doubt that an earlier attempt left behind.
        unknownOutcome = false;
        emitApp(&SetwrightApp::restartIdleLock);
        qv::showShellMessage(this, QMessageBox::Information, title, qv::GlobalError::rpcResultString(code));
        setButtonsEnabled(true);
        accept();
        return;
    }
    setButtonsEnabled(true);
    // After -1 it is open whether the printer stored the folder. Other failures leave the flag
    // alone, so a doubt from an earlier attempt survives them until a save succeeds.
    if (code == -1) {
        unknownOutcome = true;
    }
    // An invalid token stored nothing: the logout closes the dialog as cancelled.
    pages::reportWriteFailure(this, title, code);
}

void folderDialog::onCancelButton() {
    reject();
}

// Ends the dialog with the same result as a cancel, so code that waits for it gets Rejected.
void folderDialog::onLogout() {
    reject();
}
