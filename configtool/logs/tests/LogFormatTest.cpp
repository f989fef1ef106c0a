/*
 * Checks the log module without a window or a printer: building query JSON, reading replies, and
 * writing rows to CSV and xlsx files. Where results depend on the time zone or the locale's
 * encoding, the tests set these themselves, so expected texts hold on any machine. Workbooks are
 * read back by openpyxl in a separate Python process, which those tests need installed. Message
 * boxes go to a recording handler, so the tests see what a user would be told.
 */
#include "logs/LogFileWriter.h"
#include "logs/LogQuery.h"

#include "ZoneGuard.h"

#include "GlobalError.h"
#include "widgets/MessageBoxes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string_view>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv::logs;

namespace {

// Lets a row be written as a braced list of keys and values; the parsers and writers take rows as
// a QVariant holding a map.
QVariant row(const QVariantMap& values) {
    return QVariant(values);
}

} // namespace

TEST(LogQueryTest, PrinterAndLocalQueriesDifferOnlyByTheZoneOffset) {
    // POSIX zone strings count westward, so CST-8 means UTC+8. Midnight on 1 March is then 16:00
    // UTC on 29 February, 2024 being a leap year.
    ZoneGuard zone("CST-8");
    const QDate day(2024, 3, 1);
    // The end is the start of the day after the chosen one, so a single day spans 24 hours here.
    // Comparing the whole text also fixes the order of the keys and the fields that are sent
    // empty.
    EXPECT_EQ(
        buildLogQuery(PrintLog, day, day, keywordKeyFor(PrintLog), QString(), true),
        QStringLiteral(R"({"beginTime":"2024-02-29 16:00:00","endTime":"2024-03-01 16:00:00","fields":"",)"
                       R"("keyword":{"clientIp":""},"limitOffset":"","limitRows":"","logType":1})"));
    EXPECT_EQ(
        buildLogQuery(PrintLog, day, day, keywordKeyFor(PrintLog), QString(), false),
        QStringLiteral(R"({"beginTime":"2024-03-01 00:00:00","endTime":"2024-03-02 00:00:00","fields":"",)"
                       R"("keyword":{"clientIp":""},"limitOffset":"","limitRows":"","logType":1})"));
    // A begin after the end goes out as chosen.
    EXPECT_TRUE(buildLogQuery(UserLog, QDate(2024, 3, 5), QDate(2024, 3, 1), "userName", "", false)
                    .startsWith(R"({"beginTime":"2024-03-05 00:00:00","endTime":"2024-03-02 00:00:00")"));
}

TEST(LogQueryTest, DaylightSavingGivesEachDayItsOwnOffset) {
    // UTC+1 in winter and UTC+2 from the last Sunday in March, which is 31 March 2024. The 30th
    // starts at UTC+1, so at 23:00 UTC the day before; the end, midnight on 1 April, is at UTC+2
    // and so 22:00 UTC. One offset for both would put one of them an hour off.
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const QString query =
        buildLogQuery(FaultLog, QDate(2024, 3, 30), QDate(2024, 3, 31), "userName", "", true);
    EXPECT_TRUE(query.contains(R"("beginTime":"2024-03-29 23:00:00","endTime":"2024-03-31 22:00:00")"))
        << query.toStdString();
}

// Where daylight saving starts at midnight the day has no 00:00: it begins at 01:00, for the day's
// own query and as the end of the day before.
TEST(LogQueryTest, EachDayStartsAtItsFirstValidInstantInEveryZone) {
    // Each case gives the bounds in UTC, as the printer gets them, and in local time. Traced for
    // the first: 5 September starts in Santiago at UTC-4, so at 04:00 UTC. The 6th starts at 01:00
    // at UTC-3, which is 04:00 UTC again: the day has 24 hours although its local bounds read 25
    // apart.
    const struct {
        const char* zone;
        QDate day;
        const char* printerBegin;
        const char* printerEnd;
        const char* localBegin;
        const char* localEnd;
    } cases[] = {
        {"America/Santiago",
         {2026, 9, 5},
         "2026-09-05 04:00:00",
         "2026-09-06 04:00:00",
         "2026-09-05 00:00:00",
         "2026-09-06 01:00:00"},
        {"America/Santiago",
         {2026, 9, 6},
         "2026-09-06 04:00:00",
         "2026-09-07 03:00:00",
         "2026-09-06 01:00:00",
         "2026-09-07 00:00:00"},
        // Back from daylight saving at midnight: 23:00 to midnight comes twice on the 4th.
        {"America/Santiago",
         {2026, 4, 4},
         "2026-04-04 03:00:00",
         "2026-04-05 04:00:00",
         "2026-04-04 00:00:00",
         "2026-04-05 00:00:00"},
        {"America/Havana",
         {2026, 3, 7},
         "2026-03-07 05:00:00",
         "2026-03-08 05:00:00",
         "2026-03-07 00:00:00",
         "2026-03-08 01:00:00"},
        {"America/Havana",
         {2026, 3, 8},
         "2026-03-08 05:00:00",
         "2026-03-09 04:00:00",
         "2026-03-08 01:00:00",
         "2026-03-09 00:00:00"},
        {"Europe/Berlin",
         {2026, 3, 29},
         "2026-03-28 23:00:00",
         "2026-03-29 22:00:00",
         "2026-03-29 00:00:00",
         "2026-03-30 00:00:00"},
        {"Europe/Berlin",
         {2026, 10, 25},
         "2026-10-24 22:00:00",
         "2026-10-25 23:00:00",
         "2026-10-25 00:00:00",
         "2026-10-26 00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.day.toString(Qt::ISODate).toStdString());
        // Must be in place before the query is built, since the bounds are worked out from the
        // process's zone.
        ZoneGuard zone(c.zone);
        for (const bool toPrinter : {true, false}) {
            // Parsed instead of compared as text, so that this test depends on the two bounds
            // alone.
            const QJsonObject query =
                QJsonDocument::fromJson(
                    buildLogQuery(PrintLog, c.day, c.day, "clientIp", "", toPrinter).toUtf8())
                    .object();
            EXPECT_EQ(query.value("beginTime").toString().toStdString(),
                      toPrinter ? c.printerBegin : c.localBegin);
            EXPECT_EQ(query.value("endTime").toString().toStdString(), toPrinter ? c.printerEnd : c.localEnd);
        }
    }
}

TEST(LogQueryTest, KeywordIsEscapedAndUtf8) {
    const QString query = buildLogQuery(UserLog, QDate(2024, 1, 1), QDate(2024, 1, 1), "userName",
                                        QStringLiteral("a\"张"), false);
    EXPECT_TRUE(query.contains(QStringLiteral(R"("keyword":{"userName":"a\"张"})")));
}

TEST(LogResultTest, ParsesTheResultShapes) {
    struct Case {
        const char* text;
        int outcome;
        const char* message;
        int rows; // -1: the previous rows stay
    };
    // The code may be the number 0 or the text "0", but "00" is refused although it would convert
    // to 0. A missing result counts as an empty one. An array at the top level is readable JSON
    // and so refused, while null and an empty text are unreadable.
    const Case cases[] = {
        {R"({"resultCode":0,"result":[]})", NoRows, "未查询到数据！", 0},
        {R"({"resultCode":0})", NoRows, "未查询到数据！", 0},
        {R"({"resultCode":"0","result":[{"name":"a"}]})", RowsRead, "", 1},
        {R"({"resultCode":0,"result":[{"a":1},2,{"b":3}]})", RowsRead, "", 3},
        {R"({"resultCode":10007,"errorMsg":"x"})", Refused, "x", -1},
        {R"({"resultCode":"00","result":[{}]})", Refused, "", -1},
        {"abc", Unreadable, "解析结果失败！", -1},
        {"", Unreadable, "解析结果失败！", -1},
        {"null", Unreadable, "解析结果失败！", -1},
        {"[1,2]", Refused, "", -1},
    };
    for (const Case& c : cases) {
        // Two old rows to start with tell a reply that empties the list from one that leaves it
        // alone.
        QList<QVariant> rows{QVariant(QVariantMap{{"old", 1}}), QVariant(QVariantMap{{"old", 2}})};
        QString message;
        EXPECT_EQ(parseLogResult(c.text, message, rows), c.outcome) << c.text;
        EXPECT_EQ(message, QString::fromUtf8(c.message)) << c.text;
        EXPECT_EQ(rows.size(), c.rows < 0 ? 2 : c.rows) << c.text;
    }
}

TEST(LogResultTest, ParsesTheLegacyShape) {
    struct Case {
        const char* text;
        int outcome;
        const char* message;
    };
    // Success takes code 10000, as a number or a text, and no false okFlag: a missing flag passes,
    // and the text "false" counts as false. Code 10001 is refused even when the flag is true.
    const Case cases[] = {
        {R"({"okFlag":true,"code":10000,"result":[{}]})", RowsRead, ""},
        {R"({"okFlag":false,"code":10000,"errorMsg":"x"})", Refused, "x"},
        {R"({"okFlag":"false","code":10000,"result":[{}],"errorMsg":"y"})", Refused, "y"},
        {R"({"code":"10000","result":[]})", NoRows, "未查询到数据！"},
        {R"({"okFlag":"true","code":10001})", Refused, ""},
        {"{", Unreadable, "解析结果失败！"},
    };
    for (const Case& c : cases) {
        QList<QVariant> rows;
        QString message;
        EXPECT_EQ(parseLegacyLogResult(c.text, message, rows), c.outcome) << c.text;
        EXPECT_EQ(message, QString::fromUtf8(c.message)) << c.text;
    }
}

TEST(LogResultTest, ResultBytesEndAtTheFirstNul) {
    // The length 7 keeps the NUL and the text behind it in the string; without it the literal
    // would end at the NUL and the test would show nothing.
    EXPECT_EQ(resultBytes(std::string("{}\0junk", 7)), QByteArray("{}"));
    // A page holds 20 rows: none give no page, 20 fill exactly one, 21 begin a second and 41 a
    // third.
    EXPECT_EQ(pageCount(0), 0);
    EXPECT_EQ(pageCount(20), 1);
    EXPECT_EQ(pageCount(21), 2);
    EXPECT_EQ(pageCount(41), 3);
}

TEST(LogFileWriterTest, CompletesTheExtension) {
    // The match is case-sensitive, so log.CSV gets a second ending. A path that is nothing but
    // ".csv" counts as a name without an extension, and the other kind's extension is kept in
    // front of the new one.
    const struct {
        const char* path;
        LogFileKind kind;
        const char* expected;
    } cases[] = {
        {"/home/u/log", LogFileKind::Csv, "/home/u/log.csv"},
        {"/home/u/log", LogFileKind::Xlsx, "/home/u/log.xlsx"},
        {"/home/u/log.CSV", LogFileKind::Csv, "/home/u/log.CSV.csv"},
        {"/home/u/a.csv.d/log", LogFileKind::Csv, "/home/u/a.csv.d/log"},
        {".csv", LogFileKind::Csv, ".csv.csv"},
        {"report.xlsx", LogFileKind::Csv, "report.xlsx.csv"},
        {"a.csv", LogFileKind::Xlsx, "a.csv.xlsx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(completeExtension(c.path, c.kind), QString(c.expected)) << c.path;
    }
}

TEST(LogFileWriterTest, CsvFieldsAreQuotedAndGuarded) {
    using namespace std::string_view_literals;
    // outside marks text a spreadsheet must not take for a formula: it gets a leading apostrophe,
    // while a -5 of the tool's own does not. The apostrophe goes in before the quoting, so =a,b
    // becomes '=a,b and then the whole is quoted. A lone - or = stays as it is.
    const struct {
        std::string_view text;
        bool outside;
        std::string_view field;
    } cases[] = {
        {"plain", true, "plain"},
        {"a,b", true, "\"a,b\""},
        {"say \"hi\"", true, "\"say \"\"hi\"\"\""},
        {"two\nlines", true, "\"two\nlines\""},
        {"cr\rhere", true, "\"cr\rhere\""},
        {"=SUM(A1)", true, "'=SUM(A1)"},
        {"+1", true, "'+1"},
        {"-cmd", true, "'-cmd"},
        {"@x", true, "'@x"},
        {"=a,b", true, "\"'=a,b\""},
        {"-", true, "-"},
        {"=", true, "="},
        {"-5", false, "-5"},
        {"", true, ""},
        {"\tcmd", true, "'\tcmd"},
        {"\r=cmd", true, "\"'\r=cmd\""},
        {"\t1", false, "\t1"},
        {"a\0b"sv, true, "ab"},
        {"\0=cmd"sv, true, "'=cmd"},
        {"\0"sv, false, ""},
        // What XML forbids goes in the CSV file as in the workbook; the workbook's escape is no
        // escape here.
        {"a\x01"
         "b\x1f\x7f",
         true, "ab\x7f"},
        {"\xef\xbf\xbe=x\xef\xbf\xbf", true, "'=x"},
        {"_x0041_", true, "_x0041_"},
        {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
    };
    // Characters that cannot be written are dropped before the first one is looked at: a NUL in
    // front of =cmd must not hide the = from the guard.
    for (const auto& c : cases) {
        // Built from pointer and length, because several of the texts hold a NUL that would end a
        // C string.
        const auto text = QString::fromUtf8(c.text.data(), static_cast<int>(c.text.size()));
        const auto field = QString::fromUtf8(c.field.data(), static_cast<int>(c.field.size()));
        EXPECT_EQ(csvField(text, c.outside), field) << text.toStdString();
    }
    // Halves of a surrogate pair without their other half, which no encoding can write.
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    // No high half here is directly followed by a low one, so all four halves go and only the
    // letter stays.
    EXPECT_EQ(csvField(QString(high) + "a" + low + low + high, true), QStringLiteral("a"));
    // A complete pair is kept, and the = in front of it still brings the apostrophe.
    EXPECT_EQ(csvField(QString("=") + high + low, true), QString("'=") + high + low);
}

// Gives each file test a temporary folder and UTF-8 as the locale's codec, which the CSV writer
// encodes with. That codec is shared by the whole process, so TearDown puts the former one back.
class LogFileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previousCodec = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }
    void TearDown() override { QTextCodec::setCodecForLocale(previousCodec); }

    // Rows whose texts a spreadsheet or a naive reader would misread.
    static QList<QVariant> hostilePrintRows() {
        // The second row has an unreadable time and lacks most keys, so the tests also cover what
        // is written for missing values.
        return {row({{"beginTime", "2024-03-01 02:00:00"},
                     {"endTime", "2024-03-01 02:01:00"},
                     {"name", "=HYPERLINK(\"x\",\"y\")"},
                     {"clientIp", "10.0.0.5"},
                     {"clientName", "bob, \"the\" user"},
                     {"deviceName", "P\nQ"},
                     {"deviceIp", "-"},
                     {"pages", 3},
                     {"copies", "2"},
                     {"duplex", 3},
                     {"color", 1},
                     {"result", "@ok"}}),
                row({{"beginTime", "bad"}, {"name", "报告.pdf"}, {"duplex", 2}})};
    }

    QByteArray read(const QString& path) {
        QFile file(path);
        // EXPECT, because ASSERT cannot return from a function with a result. A file that does not
        // open fails the test and reads as empty.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }

    QTemporaryDir dir;
    QTextCodec* previousCodec = nullptr;
};

TEST_F(LogFileFixture, GoldenCsvWithHostileFields) {
    ZoneGuard zone("CST-8");
    const QString path = dir.filePath("print.csv");
    // The last argument marks the rows as the printer's, whose times are in UTC: at UTC+8,
    // 02:00:00 is written as 10:00:00.
    ASSERT_EQ(writeLogCsv(path, fileColumns(PrintLog), hostilePrintRows(), false), WriteResult::Written);
    // In the second row the unreadable time and the missing page count become empty fields, but
    // missing copies become 0 and a missing colour 黑白. A duplex value of 2 reads 双面, and 3 gives a
    // dash.
    const QByteArray expected =
        "发起时间,完成时间,作业名称,客户机IP,客户机名称,设备名称,打印方式,设备mac,纸型,页数,份数,是否双面,"
        "是否彩色,打印结果\n"
        "2024-03-01 10:00:00,2024-03-01 10:01:00,\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\",10.0.0.5,"
        "\"bob, \"\"the\"\" user\",\"P\nQ\",-,,,3,2,-,彩色,'@ok\n"
        ",,报告.pdf,,,,,,,,0,双面,黑白,\n";
    EXPECT_EQ(read(path), expected);
}

TEST_F(LogFileFixture, LocalRowsKeepTheirTimesAndTheLocaleEncodingIsUsed) {
    // Replaces the fixture's UTF-8, so a writer that ignored the locale's codec would produce
    // bytes that do not decode to the expected text.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("GB18030"));
    const QString path = dir.filePath("user.csv");
    // The result code "x" is no number and reads as 0, which is why the text for code 0 is
    // expected. The rows are written as local ones, so 02:00:00 stays.
    const QList<QVariant> rows{
        row({{"operTime", "2024-03-01 02:00:00"}, {"userName", "张三"}, {"resultCode", "x"}})};
    ASSERT_EQ(writeLogCsv(path, fileColumns(UserLog), rows, true), WriteResult::Written);
    const QString text = QTextCodec::codecForName("GB18030")->toUnicode(read(path));
    EXPECT_EQ(text, QStringLiteral("时间,用户名,事件类型,事件,结果,设备Mac\n2024-03-01 02:00:00,张三,,,%1,\n")
                        .arg(qv::GlobalError::logResultString(0)));
}

TEST_F(LogFileFixture, XlsxReadsBackInOpenpyxl) {
    ZoneGuard zone("CST-8");
    const QString path = dir.filePath("print.xlsx");
    // An existing file is replaced.
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ASSERT_EQ(writeLogXlsx(path, fileColumns(PrintLog), hostilePrintRows(), false), WriteResult::Written);
    QProcess python;
    // Debian's interpreter, where python3-openpyxl lives.
    python.start("/usr/bin/python3", {"-c", R"(
import json, sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).active
rows = [[c if c is not None else "" for c in r] for r in sheet.iter_rows(values_only=True)]
print(json.dumps(rows, ensure_ascii=False))
)",
                                      path});
    // Also false when the interpreter could not be started at all, not just after 30 seconds.
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
    // Unlike in the CSV file, the cells carry no apostrophe, and a number such as 3 comes back as
    // the text "3". The script turns empty cells into empty strings, as openpyxl reports them as
    // None.
    const QString expected = QStringLiteral(
        R"J([["发起时间", "完成时间", "作业名称", "客户机IP", "客户机名称", "设备名称", "打印方式", "设备mac", "纸型", "页数", "份数", "是否双面", "是否彩色", "打印结果"], )J"
        R"J(["2024-03-01 10:00:00", "2024-03-01 10:01:00", "=HYPERLINK(\"x\",\"y\")", "10.0.0.5", "bob, \"the\" user", "P\nQ", "-", "", "", "3", "2", "-", "彩色", "@ok"], )J"
        R"J(["", "", "报告.pdf", "", "", "", "", "", "", "", "0", "双面", "黑白", ""]])J");
    EXPECT_EQ(out, expected);
}

// A text past the cell limit (a user's job title can be any length) is cut where the format ends
// and the rest of the workbook is written; a NUL is dropped instead of ending the text.
TEST_F(LogFileFixture, XlsxCutsOverlongTextsAndDropsNul) {
    // A cell holds at most 32767 characters, so 40000 are well past the limit, for one-byte and
    // for Chinese characters alike.
    const QString ascii(40000, QLatin1Char('x'));
    const QString cjk(40000, QChar(0x4E2D));
    // A character outside the BMP straddling the limit is not split in half.
    const QString straddling = QString(32766, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + "b";
    // The straddling text has 32766 letters and then a character of two UTF-16 units, at places
    // 32767 and 32768. Cutting at the limit would keep its first half, so 32766 letters are
    // expected. The second row shows that writing goes on after a cut.
    const QList<QVariant> rows{row({{"name", ascii},
                                    {"clientIp", "10.0.0.5"},
                                    {"clientName", QString::fromUtf8("a\0b", 3)},
                                    {"deviceName", cjk},
                                    {"paperType", straddling},
                                    {"result", "done"}}),
                               row({{"name", "next"}, {"copies", 1}})};
    const QString path = dir.filePath("long.xlsx");
    ASSERT_EQ(writeLogXlsx(path, fileColumns(PrintLog), rows, true), WriteResult::Written);
    QProcess python;
    // The long texts are compared inside the script, which prints only their length and a flag, so
    // a failure stays readable.
    python.start("/usr/bin/python3", {"-c", R"(
import json, sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).active
rows = [[c if c is not None else "" for c in r] for r in sheet.iter_rows(min_row=2, values_only=True)]
print(json.dumps([[len(rows[0][2]), rows[0][2] == "x" * 32767], rows[0][3], rows[0][4],
                  [len(rows[0][5]), rows[0][5] == "\u4e2d" * 32767], [len(rows[0][8]), rows[0][8] == "a" * 32766],
                  rows[0][13], rows[1][2], rows[1][10]]))
)",
                                      path});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
              QStringLiteral(
                  R"([[32767, true], "10.0.0.5", "ab", [32767, true], [32766, true], "done", "next", "1"])"));
}

// A job title or client name may hold any character. The workbook keeps only what XML allows (one
// other character made the whole workbook unreadable), and a text shaped like the format's escape
// "_xHHHH_" reads back as written; the CSV file carries the same texts.
TEST_F(LogFileFixture, EveryTextCellHoldsOnlyWhatXmlAllowsAndReadsBackAsWritten) {
    const QChar loneHigh(0xD800);
    const QChar loneLow(0xDC00);
    // The name puts five forbidden characters between its letters: two noncharacters, a control
    // character and two lone surrogate halves. Each must go while a to f stay.
    const QList<QVariant> rows{row({{"name", QString("a") + QChar(0xFFFE) + "b" + QChar(0xFFFF) + "c" +
                                                 QChar(0x0001) + "d" + loneHigh + "e" + loneLow + "f"},
                                    {"clientIp", "_x0041_"},
                                    {"clientName", "_x005F_x0041_"},
                                    {"deviceName", "x_x00e9_ _X0041_ _x12G4_ _x1234"},
                                    {"deviceMac", QString::fromUtf8("\xF0\x9F\x98\x80") + loneLow},
                                    {"paperType", "A4\r\nB5\tC"},
                                    {"result", QString(QChar(0x001B)) + "ok"}})};
    const QString xlsx = dir.filePath("hostile.xlsx");
    ASSERT_EQ(writeLogXlsx(xlsx, fileColumns(PrintLog), rows, true), WriteResult::Written);
    QProcess python;
    // openpyxl reads the sheet's XML but leaves the format's escape of inline strings as it stands;
    // its unescape reads it as a spreadsheet does.
    python.start("/usr/bin/python3", {"-c", R"(
import json, sys, openpyxl
from openpyxl.utils.escape import unescape
sheet = openpyxl.load_workbook(sys.argv[1]).active
row = [unescape(c) if c is not None else "" for c in next(sheet.iter_rows(min_row=2, values_only=True))]
print(json.dumps([row[i] for i in (2, 3, 4, 5, 7, 8, 13)]))
)",
                                      xlsx});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
              QStringLiteral(R"(["abcdef", "_x0041_", "_x005F_x0041_", "x_x00e9_ _X0041_ _x12G4_ _x1234", )"
                             R"("\ud83d\ude00", "A4\r\nB5\tC", "ok"])"));

    const QString csv = dir.filePath("hostile.csv");
    ASSERT_EQ(writeLogCsv(csv, fileColumns(PrintLog), rows, true), WriteResult::Written);
    const QList<QByteArray> lines = read(csv).split('\n');
    ASSERT_EQ(lines.size(), 4); // header, the row with its quoted line break, the final newline
    // Missing values read as in the other CSV tests, with 0 copies and 黑白; a missing duplex gives
    // 单面.
    EXPECT_EQ(lines[1] + '\n' + lines[2],
              QByteArray(",,abcdef,_x0041_,_x005F_x0041_,x_x00e9_ _X0041_ _x12G4_ _x1234,,\xF0\x9F\x98\x80,"
                         "\"A4\r\nB5\tC\",,0,单面,黑白,ok"));
}

TEST_F(LogFileFixture, WriterBoxesTellSuccessAndFailure) {
    QList<qv::MessageBoxRequest> boxes;
    // Takes the place of real boxes, which would wait for a user, and keeps each request for the
    // checks below.
    qv::ScopedMessageBoxHandler handler([&](const qv::MessageBoxRequest& r) {
        boxes << r;
        return 0;
    });
    // The path has no extension, so the writer must add it. With no rows, the file still gets its
    // header line.
    writeLogFile(nullptr, LogFileKind::Csv, dir.filePath("fault"), FaultLog, {}, false);
    EXPECT_EQ(read(dir.filePath("fault.csv")), QByteArray("时间,作业名称,故障信息\n"));
    // The folder does not exist and the writer must not create it, so both kinds have to report a
    // failure.
    writeLogFile(nullptr, LogFileKind::Xlsx, dir.filePath("missing/fault"), FaultLog, {}, false);
    writeLogFile(nullptr, LogFileKind::Csv, dir.filePath("missing/fault"), FaultLog, {}, false);
    // ASSERT, because the checks below index three entries.
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].text, QStringLiteral("操作成功！"));
    for (int i : {1, 2}) {
        EXPECT_EQ(boxes[i].icon, QMessageBox::Critical);
        EXPECT_EQ(boxes[i].title, QStringLiteral("日志导出"));
        EXPECT_EQ(boxes[i].text, QStringLiteral("日志文件创建失败！"));
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("missing/fault.xlsx")));
}

// Lowers the limit on the size of a file this process writes, as a full disk would stop it, and
// puts the limit back.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the writer can report.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = previous_;
        // Only the soft limit is lowered: a process without privileges may raise it again up to
        // the hard limit, but could not raise the hard limit back.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        // The limit goes back first, so that no write meets the lowered limit once the signal has
        // its former handling.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// A write that cannot be completed says so; "操作成功！" only follows a file that is whole.
TEST_F(LogFileFixture, AWriteThatFailsIsReportedAsFailed) {
    QList<QVariant> rows;
    // Name and address take at least 30 bytes in each CSV row, so 3000 rows make at least 90000
    // bytes, past the limit of 65536 set below.
    for (int i = 0; i < 3000; ++i) {
        rows << row({{"name", QStringLiteral("quarterly-report-%1.pdf").arg(i)}, {"clientIp", "10.0.0.5"}});
    }
    // Each case puts one obstacle in the way: prepare changes the file system, limitSize lowers
    // the file size limit. needsUnprivileged marks an obstacle that does not stop root.
    const struct {
        const char* name;
        std::function<void(const QString& target)> prepare;
        bool limitSize;
        bool needsUnprivileged;
    } cases[] = {
        {"the name is a folder's", [](const QString& target) { QDir().mkpath(target); }, false, false},
        {"the folder takes no new file",
         [](const QString& target) {
             const QString folder = QFileInfo(target).absolutePath();
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0555);
         },
         false, true},
        {"the disk is full", [](const QString&) {}, true, false},
    };
    for (const auto& c : cases) {
        for (const LogFileKind kind : {LogFileKind::Csv, LogFileKind::Xlsx}) {
            // A folder for each case and kind, so that a blocked or read-only one does not affect
            // the next.
            const QString base = dir.filePath(QStringLiteral("%1-%2/log").arg(c.name).arg(int(kind)));
            const QString target = completeExtension(base, kind);
            SCOPED_TRACE(target.toStdString());
            // Root may create files in a folder with mode 0555, so the write would succeed there.
            if (c.needsUnprivileged && geteuid() == 0) {
                continue;
            }
            // Without its folder the write would fail for that reason and not for the one under
            // test.
            QDir().mkpath(QFileInfo(target).absolutePath());
            c.prepare(target);
            QList<qv::MessageBoxRequest> boxes;
            qv::ScopedMessageBoxHandler handler([&](const qv::MessageBoxRequest& r) {
                boxes << r;
                return 0;
            });
            {
                // The limit holds for the whole process, so it ends with this block, before the
                // checks and the test's own report write anything.
                std::unique_ptr<FileSizeLimit> limit(c.limitSize ? new FileSizeLimit(64 * 1024) : nullptr);
                writeLogFile(nullptr, kind, base, PrintLog, rows, true);
            }
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
            EXPECT_NE(boxes[0].text, QStringLiteral("操作成功！"));
            // isFile() and not exists(), because in the first case a folder of that name is there
            // on purpose. In the others it shows that no partial file is left behind.
            EXPECT_FALSE(QFileInfo(target).isFile());
            ::chmod(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), 0755);
        }
    }
}
