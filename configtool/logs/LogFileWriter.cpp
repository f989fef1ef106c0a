#include "LogFileWriter.h"

#include "widgets/MessageBoxes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <xlsxwriter.h>
#include <zlib.h>

#include <cstring>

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

// XML 1.0 allows only these characters, and one other makes the whole workbook unreadable.
bool xmlAllows(uint c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The text with every character XML forbids dropped, the halves of a broken surrogate pair
// included: anyone can put them into a job title, and the CSV file carries the workbook's texts.
// NUL is one of them, which some CSV readers would stop at.
QString allowedText(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            kept.append(c);
            kept.append(text.at(++i));
        } else if (!c.isSurrogate() && xmlAllows(c.unicode())) {
            kept.append(c);
        }
    }
    return kept;
}

// Whether the text holds the format's escape "_xHHHH_" at i, which a reader turns into the
// character HHHH.
bool startsEscape(const QString& text, int i) {
    if (i + 6 >= text.size() || text.at(i) != QLatin1Char('_') || text.at(i + 1) != QLatin1Char('x') ||
        text.at(i + 6) != QLatin1Char('_')) {
        return false;
    }
    for (int k = i + 2; k < i + 6; ++k) {
        const char16_t c = text.at(k).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

// The text as a workbook cell takes it: only what XML allows, the underscore of a text that looks
// like the format's escape written as "_x005F_" so that it reads back as it was (libxlsxwriter
// escapes control characters only), and cut at the cell limit, never inside an escape or between
// the two halves of a surrogate pair.
QByteArray xlsxCellText(const QString& text) {
    const QString allowed = allowedText(text);
    const QLatin1String escapedUnderscore("_x005F_");
    QString cell;
    cell.reserve(qMin(allowed.size(), kXlsxCellMax));
    for (int i = 0; i < allowed.size();) {
        const bool escape = startsEscape(allowed, i);
        const int taken = !escape && allowed.at(i).isHighSurrogate() ? 2 : 1;
        if (cell.size() + (escape ? escapedUnderscore.size() : taken) > kXlsxCellMax) {
            break;
        }
        if (escape) {
            cell.append(escapedUnderscore);
        } else {
            cell.append(allowed.midRef(i, taken));
        }
        i += taken;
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
                                    xlsxCellText(columns[c].title).constData(), nullptr) == LXW_NO_ERROR;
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

// The parts of a workbook are XML documents that end with the end tag of their root.
bool endsItsRoot(const QByteArray& head, const QByteArray& tail) {
    int at = 0;
    while ((at = head.indexOf('<', at)) >= 0 && at + 1 < head.size() &&
           (head.at(at + 1) == '?' || head.at(at + 1) == '!')) {
        ++at;
    }
    if (at < 0) {
        return false;
    }
    int end = at + 1;
    while (end < head.size() && !std::strchr(" \t\r\n/>", head.at(end))) {
        ++end;
    }
    const QByteArray closing = "</" + head.mid(at + 1, end - at - 1) + ">";
    return end < head.size() && tail.trimmed().endsWith(closing);
}

quint32 readLe(const uchar* p, int bytes) {
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | p[i];
    }
    return value;
}

// Whether the deflated member inflates to its recorded size and CRC; head and tail take its first
// and last bytes.
bool inflatesWhole(const uchar* data, qint64 packed, qint64 unpacked, quint32 crc, QByteArray& head,
                   QByteArray& tail) {
    z_stream stream = {};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<uchar*>(data);
    stream.avail_in = static_cast<uInt>(packed);
    uLong sum = crc32(0, nullptr, 0);
    qint64 total = 0;
    uchar chunk[1 << 16];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        const auto produced = static_cast<int>(sizeof chunk - stream.avail_out);
        sum = crc32(sum, chunk, static_cast<uInt>(produced));
        total += produced;
        const QByteArray out = QByteArray::fromRawData(reinterpret_cast<const char*>(chunk), produced);
        if (head.size() < 512) {
            head += out.left(512);
        }
        tail = (tail + out).right(256);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END && total == unpacked && sum == crc;
}

// libxlsxwriter builds each part in a temporary file and does not check those writes: on a full
// disk it zips what reached the file and reports success. So the finished workbook is read back:
// every member must inflate to its recorded size and CRC, and every XML part must end its root.
bool workbookIsWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 22) {
        return false;
    }
    const qint64 size = file.size();
    const uchar* zip = file.map(0, size);
    if (zip == nullptr) {
        return false;
    }
    // The end of central directory record; libxlsxwriter writes no archive comment.
    const uchar* eocd = zip + size - 22;
    if (readLe(eocd, 4) != 0x06054b50) {
        return false;
    }
    const quint32 entries = readLe(eocd + 10, 2);
    qint64 entry = readLe(eocd + 16, 4);
    for (quint32 n = 0; n < entries; ++n) {
        if (entry + 46 > size || readLe(zip + entry, 4) != 0x02014b50) {
            return false;
        }
        const uchar* central = zip + entry;
        const quint32 method = readLe(central + 10, 2);
        const quint32 crc = readLe(central + 16, 4);
        const qint64 packed = readLe(central + 20, 4);
        const qint64 unpacked = readLe(central + 24, 4);
        const int nameLength = static_cast<int>(readLe(central + 28, 2));
        if (entry + 46 + nameLength > size) {
            return false;
        }
        const QByteArray name(reinterpret_cast<const char*>(central + 46), nameLength);
        const qint64 local = readLe(central + 42, 4);
        entry += 46 + nameLength + readLe(central + 30, 2) + readLe(central + 32, 2);
        if (local + 30 > size || readLe(zip + local, 4) != 0x04034b50) {
            return false;
        }
        const qint64 data = local + 30 + readLe(zip + local + 26, 2) + readLe(zip + local + 28, 2);
        QByteArray head;
        QByteArray tail;
        // libxlsxwriter deflates every member.
        if (method != Z_DEFLATED || data + packed > size ||
            !inflatesWhole(zip + data, packed, unpacked, crc, head, tail)) {
            return false;
        }
        if ((name.endsWith(".xml") || name.endsWith(".rels")) && !endsItsRoot(head, tail)) {
            return false;
        }
    }
    return true;
}

} // namespace

QString completeExtension(const QString& path, LogFileKind kind) {
    const QString suffix = kind == LogFileKind::Csv ? QStringLiteral(".csv") : QStringLiteral(".xlsx");
    return path.indexOf(suffix, 1) < 0 ? path + suffix : path;
}

QString csvField(const QString& text, bool outsideText) {
    QString field = allowedText(text);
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
    if (!buildWorkbook(built, columns, rows, local, work.path()) || !workbookIsWhole(built)) {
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
