#include "LogFileWriter.h"

#include "widgets/MessageBoxes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <xlsxwriter.h>

namespace qv::logs {

namespace {

QString translate(const char* text) {
    return QCoreApplication::translate("LogFileWriter", text);
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    MessageBoxRequest request;
    request.icon = icon;
    request.parent = parent;
    request.title = translate("日志导出");
    request.text = text;
    request.buttons = QStringList{translate("确定")};
    MessageBoxes::show(request);
}

// The most characters an xlsx cell holds; libxlsxwriter refuses a longer text.
constexpr int kXlsxCellMax = 32767;

// A NUL would end the text early in the workbook, and some CSV readers stop or fail at it.
QString withoutNul(QString text) {
    return text.remove(QChar(u'\0'));
}

// The text as a workbook cell takes it: NULs dropped, then cut at the cell limit, never between
// the two halves of a surrogate pair.
QByteArray xlsxCellText(const QString& text) {
    QString cell = withoutNul(text);
    if (cell.size() > kXlsxCellMax) {
        cell.truncate(cell.at(kXlsxCellMax - 1).isHighSurrogate() ? kXlsxCellMax - 1 : kXlsxCellMax);
    }
    return cell.toUtf8();
}

// Builds the workbook at a path of its own; true when libxlsxwriter wrote it whole.
bool buildWorkbook(const QString& path, const QVector<LogColumn>& columns, const QList<QVariant>& rows,
                   bool local, const QString& tmpdir) {
    const QByteArray tmp = QFile::encodeName(tmpdir);
    lxw_workbook_options options = {};
    // Rows go out in order, so the sheet streams to disk instead of holding every cell.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmp.constData());
    lxw_workbook* workbook = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (workbook == nullptr) {
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    bool ok = sheet != nullptr;
    for (int c = 0; ok && c < columns.size(); ++c) {
        ok = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c),
                                    columns[c].title.toUtf8().constData(), nullptr) == LXW_NO_ERROR;
    }
    for (int r = 0; ok && r < rows.size(); ++r) {
        for (int c = 0; ok && c < columns.size(); ++c) {
            const QByteArray text = xlsxCellText(cellText(columns[c], rows[r], local));
            const auto row = static_cast<lxw_row_t>(r + 1);
            const auto col = static_cast<lxw_col_t>(c);
            // libxlsxwriter refuses an empty string; an empty cell reads back the same.
            ok = text.isEmpty() ||
                 worksheet_write_string(sheet, row, col, text.constData(), nullptr) == LXW_NO_ERROR;
        }
    }
    const lxw_error closed = workbook_close(workbook);
    return ok && closed == LXW_NO_ERROR;
}

} // namespace

QString completeExtension(const QString& path, LogFileKind kind) {
    const QString suffix = kind == LogFileKind::Csv ? QStringLiteral(".csv") : QStringLiteral(".xlsx");
    return path.indexOf(suffix, 1) < 0 ? path + suffix : path;
}

QString csvField(const QString& text, bool outsideText) {
    QString field = withoutNul(text);
    if (outsideText && field.size() > 1 && QStringLiteral("=+-@\t\r").contains(field.at(0))) {
        field.prepend(QLatin1Char('\''));
    }
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
        field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'))) {
        field.replace(QLatin1String("\""), QLatin1String("\"\""));
        field = QLatin1Char('"') + field + QLatin1Char('"');
    }
    return field;
}

WriteResult writeLogCsv(const QString& path, const QVector<LogColumn>& columns, const QList<QVariant>& rows,
                        bool local) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return WriteResult::NotCreated;
    }
    QTextStream out(&file);
    QStringList fields;
    for (const LogColumn& column : columns) {
        fields << csvField(column.title, false);
    }
    out << fields.join(QLatin1Char(',')) << '\n';
    for (const QVariant& row : rows) {
        fields.clear();
        for (const LogColumn& column : columns) {
            fields << csvField(cellText(column, row, local), isOutsideText(column.rule));
        }
        out << fields.join(QLatin1Char(',')) << '\n';
    }
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit()) {
        return WriteResult::NotWritten;
    }
    return WriteResult::Written;
}

WriteResult writeLogXlsx(const QString& path, const QVector<LogColumn>& columns, const QList<QVariant>& rows,
                         bool local) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return WriteResult::NotCreated;
    }
    QTemporaryDir work;
    if (!work.isValid()) {
        return WriteResult::NotWritten;
    }
    const QString built = work.filePath(QStringLiteral("log.xlsx"));
    if (!buildWorkbook(built, columns, rows, local, work.path())) {
        return WriteResult::NotWritten;
    }
    QFile workbook(built);
    if (!workbook.open(QIODevice::ReadOnly)) {
        return WriteResult::NotWritten;
    }
    while (!workbook.atEnd()) {
        const QByteArray chunk = workbook.read(1 << 20);
        if (chunk.isEmpty() || file.write(chunk) != chunk.size()) {
            return WriteResult::NotWritten;
        }
    }
    return file.commit() ? WriteResult::Written : WriteResult::NotWritten;
}

void writeLogFile(QWidget* parent, LogFileKind kind, const QString& path, int logType,
                  const QList<QVariant>& rows, bool local) {
    const QString target = completeExtension(path, kind);
    const QVector<LogColumn> columns = fileColumns(logType);
    const WriteResult result = kind == LogFileKind::Csv ? writeLogCsv(target, columns, rows, local)
                                                        : writeLogXlsx(target, columns, rows, local);
    switch (result) {
    case WriteResult::Written:
        showBox(parent, QMessageBox::Information, translate("操作成功！"));
        break;
    case WriteResult::NotCreated:
        qDebug() << "Error: Failed to create text file.";
        showBox(parent, QMessageBox::Critical, translate("日志文件创建失败！"));
        break;
    case WriteResult::NotWritten:
        qDebug() << "Error: Failed to write log file" << target;
        showBox(parent, QMessageBox::Critical, translate("日志文件写入失败！"));
        break;
    }
}

} // namespace qv::logs
