#pragma once

#include <QDateTime>
#include <QString>

// Rows of the local databases. The records carry a row without its key, as callers hand rows to
// and from LocalDatabase; the table types add the key the database gives each row.
//
// Times are stored as local-time texts "yyyy-MM-dd HH:mm:ss" (whole seconds), the form in which
// SQLite compares and orders them as times.

struct PrintLogRecord {
    QString job_id;
    QString name;
    QString type;
    QString device_ip;
    QString device_name;
    QString device_mac;
    QString client_ip;
    QString client_name;
    QString paper_type;
    qint64 pages = 0;
    qint64 copies = 0;
    qint64 duplex = 0;
    qint64 color = 0;
    qint64 collate = 0;
    QString file_name;
    QString file_size;
    QDateTime create_file_time;
    QString job_info;
    QString result;
    QDateTime begin_time;
    QDateTime end_time;
};

struct UserLogRecord {
    QString user_name;
    QString event_type;
    QString event;
    qint64 result_code = 0;
    QDateTime oper_time;
    QString device_mac;
};

struct SettingRecord {
    QString key;
    QString value;
    QString group;
};

// tbl_print_log in printlog.db: one row per print job.
struct TblPrintLog : PrintLogRecord {
    qint64 id = 0;
};

// tbl_user_log in userlog.db: one row per recorded operation.
struct TblUserLog : UserLogRecord {
    qint64 id = 0;
};

// tbl_settings in settings.db: one row per setting name.
struct TblSettings : SettingRecord {
    qint64 id = 0;
};
