/*
 * Converts a shared scan folder between the printer's JSON table, an object in memory and the
 * request of a connection test, and keeps a list of such folders. Incoming rows pass through
 * fromTableObject, which notes the port keys that held no usable number, and problem() reports
 * these before it checks the address and the ports. The list holds its folders in two containers,
 * by name for lookup and in order of adding, so a change has to reach both. Outgoing tables carry
 * the login password, which scanFolderTableForLog masks for the log.
 */
#include "ScanFolderConfig.h"

#include "AddressCheck.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <climits>
#include <tuple>

// Only the main port goes out as text, 445 as "445"; both data ports stay JSON numbers and active
// a JSON boolean. The display name and the noted unreadable keys are left out.
QJsonObject ScanFolderConfig::toTableObject() const {
    return QJsonObject{{"name", name_},
                       {"type", type_},
                       {"address", address_},
                       {"port", QString::number(port_)},
                       {"pathName", pathName_},
                       {"loginName", loginName_},
                       {"loginPassword", loginPassword_},
                       {"dataPortMin", dataPortMin_},
                       {"dataPortMax", dataPortMax_},
                       {"active", active_}};
}

// Gives back a folder in any case and reports no failure itself; whoever sends the folder on asks
// problem() whether it is usable.
ScanFolderConfig ScanFolderConfig::fromTableObject(const QJsonObject& object) {
    const auto text = [&object](const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isString() ? value.toString() : QString();
    };
    ScanFolderConfig config;
    QStringList unreadable;
    // The data ports are the FTP passive range: an SMB folder may come without them.
    const auto number = [&object, &unreadable](const char* key, bool mayBeMissing = false) {
        const QJsonValue json = object.value(QLatin1String(key));
        qint64 value = 0;
        // Only an absent key counts as missing. A JSON null is a value that is present, so it goes
        // on to the integer check.
        if (mayBeMissing && json.isUndefined()) {
            return 0;
        }
        // The range is checked on the 64-bit value, before the cast: 4294967317 cut down to 32
        // bits would become 21 and pass for a real port.
        if (!readJsonInteger(json, value) || value < INT_MIN || value > INT_MAX) {
            unreadable.append(QLatin1String(key));
            return 0;
        }
        return static_cast<int>(value);
    };
    config.setName(text("name"));
    // The table has no display name of its own, so it starts out equal to the name.
    config.setDisplayName(text("name"));
    config.setType(text("type"));
    config.setAddress(text("address"));
    config.setPort(number("port"));
    config.setPathName(text("pathName"));
    config.setLoginName(text("loginName"));
    config.setLoginPassword(text("loginPassword"));
    config.setDataPortMin(number("dataPortMin", true));
    config.setDataPortMax(number("dataPortMax", true));
    config.setActive(object.value(QLatin1String("active")).toBool(false));
    // Has to follow the port setters, because each of them removes its own key from this list. A
    // port of "abc" is first stored as 0 and only then noted as unreadable.
    config.unreadableKeys_ = unreadable;
    return config;
}

// Returns the first problem it meets, in the order unreadable ports, address, main port, lowest
// and highest data port.
QString ScanFolderConfig::problem() const {
    const auto text = [](const char* source) {
        return QCoreApplication::translate("ScanFolderConfig", source);
    };
    // Comes first because an unreadable port was stored as 0 and would otherwise be reported as a
    // wrong port 0, or, for the data ports of an smb folder, not at all. Setting the port anew
    // removes the note.
    if (!unreadableKeys_.isEmpty()) {
        return text("打印机的文件夹中这些值不是数字:") + unreadableKeys_.join(QLatin1Char(','));
    }
    if (!isIpv4Address(address_)) {
        return text("主机IP错误:") + address_;
    }
    const bool ftp = type_ == QLatin1String("ftp");
    // The third value says whether the port is checked. The data ports count for ftp alone, so an
    // smb folder whose data ports are both 0 is not refused for them.
    const std::tuple<const char*, int, bool> ports[] = {{"端口无效(1-65535):", port_, true},
                                                        {"端口最小值无效(1-65535):", dataPortMin_, ftp},
                                                        {"端口最大值无效(1-65535):", dataPortMax_, ftp}};
    for (const auto& port : ports) {
        if (std::get<2>(port) && !isPortText(QString::number(std::get<1>(port)))) {
            return text(std::get<0>(port)) + QString::number(std::get<1>(port));
        }
    }
    return QString();
}

// The same values go by other keys here than in the table: address is sent as host, pathName as
// path, type as protocol, loginName as userName and loginPassword as password.
QJsonObject ScanFolderConfig::toConnectionTest() const {
    return QJsonObject{{"scene", QStringLiteral("scanFolder")},
                       {"host", address_},
                       {"path", pathName_},
                       {"port", QString::number(port_)},
                       {"protocol", type_},
                       {"userName", loginName_},
                       {"password", loginPassword_},
                       {"dataPortMin", dataPortMin_},
                       {"dataPortMax", dataPortMax_}};
}

void ShareFolderConfigList::add(const ScanFolderConfig& config) {
    index_.insert(config.name(), config);
    ordered_.append(config);
}

// Replaces the folder of the same name in both containers and keeps its place in the order. An
// unknown name changes nothing and gives false, so a folder cannot be renamed this way.
bool ShareFolderConfigList::update(const ScanFolderConfig& config) {
    if (!index_.contains(config.name())) {
        return false;
    }
    index_.insert(config.name(), config);
    for (ScanFolderConfig& entry : ordered_) {
        if (entry.name() == config.name()) {
            entry = config;
        }
    }
    return true;
}

bool ShareFolderConfigList::activate(const ScanFolderConfig& config) {
    // Every folder is switched off in both containers first, then config overwrites its own entry.
    // It is stored as passed, so the caller sets its active flag beforehand.
    for (ScanFolderConfig& entry : ordered_) {
        entry.setActive(false);
        index_.insert(entry.name(), entry);
    }
    if (!index_.contains(config.name())) {
        return true;
    }
    update(config);
    return true;
}

bool ShareFolderConfigList::remove(const QString& name) {
    index_.remove(name);
    for (int i = 0; i < ordered_.size(); ++i) {
        if (ordered_.at(i).name() == name) {
            ordered_.removeAt(i);
            // Leaving the loop here means that the positions shifted by removeAt are not used
            // again.
            break;
        }
    }
    return true;
}

void ShareFolderConfigList::clear() {
    index_.clear();
    ordered_.clear();
}

void ShareFolderConfigList::addFromTable(const QByteArray& tableData) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(tableData, &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        return;
    }
    // The rows join what the list already holds, so a fresh load needs clear() first. A data
    // member that is missing or no array reads as an empty array and adds nothing.
    const QJsonArray data = document.object().value(QLatin1String("data")).toArray();
    for (const QJsonValue& element : data) {
        add(ScanFolderConfig::fromTableObject(element.toObject()));
    }
}

// The bytes include the login password, so a log line takes the text of scanFolderTableForLog
// instead.
QByteArray scanFolderTableData(const ScanFolderConfig& config, const QString& updatePolicy) {
    const QJsonObject envelope{{"dataType", QStringLiteral("scanFolder")},
                               {"data", QJsonArray{config.toTableObject()}},
                               {"updatePolicy", updatePolicy}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

QString scanFolderTableForLog(const QByteArray& tableData) {
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(tableData, &error);
    if (document.isNull() || error.error != QJsonParseError::NoError) {
        // In a text that does not parse, a password cannot be located and masked, so only the
        // length is given, for example "(57 bytes, not JSON)".
        return QStringLiteral("(%1 bytes, not JSON)").arg(tableData.size());
    }
    QJsonObject envelope = document.object();
    QJsonArray rows = envelope.value(QLatin1String("data")).toArray();
    for (int i = 0; i < rows.size(); ++i) {
        QJsonObject row = rows.at(i).toObject();
        // Masked only where the key is present, so the log still shows when a row came without a
        // password.
        if (row.contains(QLatin1String("loginPassword"))) {
            row.insert(QStringLiteral("loginPassword"), QStringLiteral("******"));
        }
        // row is a copy, so the masked version has to be put back into the array, and the array
        // back into the envelope below.
        rows.replace(i, row);
    }
    envelope.insert(QStringLiteral("data"), rows);
    return QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
}

QString connectionTestText(const QString& name, bool reached) {
    return QLatin1Char('"') + name + QLatin1Char('"') +
           (reached ? QStringLiteral("连接测试成功") : QStringLiteral("连接测试失败"));
}
