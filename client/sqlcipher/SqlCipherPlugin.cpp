#include "SqlCipherDriver.h"

#include <QSqlDriverPlugin>

class SqlCipherDriverPlugin : public QSqlDriverPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QSqlDriverFactoryInterface" FILE "sqlcipher.json")

public:
    // QSqlDatabase takes ownership of the driver it asked for.
    QSqlDriver* create(const QString& name) override {
        return name == QLatin1String("SQLITECIPHER") ? new SqlCipherDriver : nullptr;
    }
};

#include "SqlCipherPlugin.moc"
