/*
 * Fills the dialog from its generated form; the destructor sits here because unique_ptr needs the
 * complete Ui type.
 */
#include "LoginDialog.h"

#include "ui_LoginDialog.h"

LoginDialog::LoginDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui(std::make_unique<Ui::LoginDialog>()) {
    ui->setupUi(this);
}

LoginDialog::~LoginDialog() = default;
