// mkcomres: builds the common-resources database "TsComRes.db3" from the text
// sources under resources/comres (schema and data scripts, text catalogue,
// pinyin initials, upgrade scripts, aid documents). A host tool run at build
// time; it links only SQLite so that it builds before the program's libraries.
//
// usage: mkcomres <source folder> <output file>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/codec/bwPackModeBits.h"

namespace fs = std::filesystem;

namespace {

// Written as FN_LCID on the English row of every key's texts in addTexts.
constexpr int kLcidEnglish = 1033;
// Written as FN_LCID on the Chinese row of every key's texts in addTexts.
constexpr int kLcidChinese = 2052;
// Keys with fixed ids lie below this; the others are numbered from here on.
constexpr int kFirstFreeKeyId = 2000;

// Every error in the tool is thrown as this type, with a "file:line" or step name in front; main
// catches it as std::exception, prints it and removes the partial database.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the whole file in binary mode, so bytes such as "\r" reach the caller unchanged; an empty
// file gives an empty string and a file that cannot be opened throws.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One row of a tab-separated source: comment lines ("#") and blank lines are
// skipped; every row must have exactly the expected number of columns.
struct TsvRow {
    // Split fields in order; an empty field stays as an empty string, so a missing value still
    // counts as a column.
    std::vector<std::string> cols;
    // "name:line" of the source row, put in front of every error raised for the row's values.
    std::string where;
};

// Splits on every separator, so "a\t\tb" gives "a", "" and "b" (three columns) and a trailing tab
// adds an empty last column; the column count is checked exactly, so a stray tab fails the build.
std::vector<TsvRow> readTsv(const fs::path& path, size_t columns, char sep = '\t')
{
    std::vector<TsvRow> rows;
    std::istringstream in(readFile(path));
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        // Counted before the skip tests, so skipped comment and blank lines still advance the
        // count and "where" gives the real line in the file.
        ++lineNo;
        // Drops the CR of CRLF files; without this the last column of every row would end in "\r".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        TsvRow row;
        row.where = path.filename().string() + ":" + std::to_string(lineNo);
        size_t start = 0;
        for (;;) {
            const size_t pos = line.find(sep, start);
            row.cols.push_back(line.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
            if (pos == std::string::npos)
                break;
            start = pos + 1;
        }
        if (row.cols.size() != columns)
            throw Failure(row.where + ": expected " + std::to_string(columns) + " columns, found "
                          + std::to_string(row.cols.size()));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Texts keep line breaks and tabs as escapes so that each stays on one line.
std::string unescape(const std::string& s, const std::string& where)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size())
            throw Failure(where + ": backslash at the end of a text");
        switch (s[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        default: throw Failure(where + ": unknown escape \\" + std::string(1, s[i]));
        }
    }
    return out;
}

// std::stoll skips leading spaces and reads as far as it can, so "used" must cover the whole
// string: "12x" is refused. An empty field or an out-of-range value makes stoll throw, and that
// too ends in the same Failure.
long long toInt(const std::string& s, const std::string& where)
{
    try {
        size_t used = 0;
        const long long v = std::stoll(s, &used);
        if (used == s.size())
            return v;
    } catch (const std::exception&) {
    }
    throw Failure(where + ": not an integer: '" + s + "'");
}

// Owns one SQLite connection plus a cache of prepared statements keyed by their SQL text; copying
// is deleted so the handles are finalized and closed once.
class Db {
public:
    explicit Db(const fs::path& file)
    {
        if (sqlite3_open_v2(file.string().c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            != SQLITE_OK)
            throw Failure("cannot create " + file.string());
    }
    // Statements are finalized before the close, because sqlite3_close refuses to close a
    // connection that still has unfinalized statements.
    ~Db()
    {
        for (auto& [sql, stmt] : m_stmts)
            sqlite3_finalize(stmt);
        sqlite3_close(m_db);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // sqlite3_exec runs every statement in the text, so a whole script file can be passed; the
    // error text is copied before sqlite3_free releases it.
    void exec(const std::string& sql, const std::string& where)
    {
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string msg = err ? err : "unknown error";
            sqlite3_free(err);
            throw Failure(where + ": " + msg);
        }
    }

    // Runs a cached statement with the given values.
    struct Bytes {
        std::string data;
    };
    // The implicit constructors let a brace list mix integers, std::string, C strings and Bytes;
    // Bytes is a separate type so a std::string can be bound as a blob instead of text. A default
    // Value binds as NULL.
    struct Value {
        enum Kind { Null, Int, Text, Blob } kind = Null;
        long long i = 0;
        std::string t;
        Value() = default;
        Value(long long v) : kind(Int), i(v) {}
        Value(int v) : kind(Int), i(v) {}
        Value(std::string v) : kind(Text), t(std::move(v)) {}
        Value(const char* v) : kind(Text), t(v) {}
        Value(Bytes v) : kind(Blob), t(std::move(v.data)) {}
    };

    // The reference points into m_stmts, so a statement prepared here is stored in the cache and
    // reused by the next call with the same SQL.
    long long run(const std::string& sql, const std::vector<Value>& values, const std::string& where)
    {
        sqlite3_stmt*& stmt = m_stmts[sql];
        if (!stmt && sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw Failure(where + ": " + sqlite3_errmsg(m_db));
        // A cached statement still holds the state and bindings of its last run; reset and clear
        // make every call start from the values given here.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        for (size_t i = 0; i < values.size(); ++i) {
            const int n = int(i) + 1;
            const Value& v = values[i];
            if (v.kind == Value::Int)
                sqlite3_bind_int64(stmt, n, v.i);
            else if (v.kind == Value::Text)
                sqlite3_bind_text(stmt, n, v.t.data(), int(v.t.size()), SQLITE_TRANSIENT);
            else if (v.kind == Value::Blob)
                sqlite3_bind_blob(stmt, n, v.t.data(), int(v.t.size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(stmt, n);
        }
        // Only SQLITE_DONE counts as success, so this runs statements that return no rows. The
        // returned rowid is the new row's id after an INSERT; after an UPDATE it is left over from
        // an earlier insert and callers ignore it.
        if (sqlite3_step(stmt) != SQLITE_DONE)
            throw Failure(where + ": " + sqlite3_errmsg(m_db));
        return sqlite3_last_insert_rowid(m_db);
    }

    // The integer of the first row of a query with text and integer values;
    // 0 when there is no row.
    long long lookup(const std::string& sql, const std::vector<Value>& values, const std::string& where)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw Failure(where + ": " + sqlite3_errmsg(m_db));
        for (size_t i = 0; i < values.size(); ++i) {
            const Value& v = values[i];
            if (v.kind == Value::Int)
                sqlite3_bind_int64(stmt, int(i) + 1, v.i);
            else
                sqlite3_bind_text(stmt, int(i) + 1, v.t.data(), int(v.t.size()), SQLITE_TRANSIENT);
        }
        // A missing row gives 0, the same as a stored 0.
        const long long id = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
        sqlite3_finalize(stmt);
        return id;
    }

    // The integer value of a one-value query; a missing row or NULL fails.
    long long integer(const std::string& sql, const std::string& where)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw Failure(where + ": " + sqlite3_errmsg(m_db));
        const bool found = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL;
        const long long v = found ? sqlite3_column_int64(stmt, 0) : 0;
        sqlite3_finalize(stmt);
        if (!found)
            throw Failure(where + ": no value");
        return v;
    }

private:
    sqlite3* m_db = nullptr;
    std::map<std::string, sqlite3_stmt*> m_stmts;
};

// An empty column is stored as NULL rather than as an empty string.
Db::Value optText(const std::string& s)
{
    return s.empty() ? Db::Value() : Db::Value(s);
}

// An empty column gives NULL; anything else must be a whole integer.
Db::Value optInt(const std::string& s, const std::string& where)
{
    return s.empty() ? Db::Value() : Db::Value(toInt(s, where));
}

// Fills the database from the source folder through one Db; every insert after the schema runs
// inside the one transaction opened in build.
class Builder {
public:
    Builder(fs::path src, Db& db) : m_src(std::move(src)), m_db(db) {}

    // The order matters: loadBlobs reads USR.Cover written by data.sql, loadCodes hangs codes
    // under the keys 500+category made by loadCategories, and loadMessages looks up keys made by
    // loadStructureKeys.
    void build()
    {
        m_db.exec(readFile(m_src / "schema.sql"), "schema.sql");
        // The schema runs first, outside the transaction; a failure after BEGIN ends the program,
        // and main removes the temporary file.
        m_db.exec("BEGIN", "begin");
        m_db.exec(readFile(m_src / "data.sql"), "data.sql");
        loadStructureKeys();
        loadCategories();
        loadFormulas();
        // Every key with a fixed id is in; the rest are numbered above them.
        m_db.exec("UPDATE sqlite_sequence SET seq = " + std::to_string(kFirstFreeKeyId - 1)
                      + " WHERE name = 'TB_METAINFO' AND seq < " + std::to_string(kFirstFreeKeyId - 1),
                  "key sequence");
        // Codes and messages get automatic ids, so they come after the sequence is raised.
        // Example: fixed keys up to 812 leave seq at 812, it becomes 1999 and the next automatic
        // key is 2000; a seq already at or above 1999 is left as is.
        loadCodes();
        loadMessages();
        loadInitials();
        loadUpgradeScripts();
        loadBlobs();
        m_db.exec("COMMIT", "commit");
    }

private:
    fs::path textFile(const char* name) const { return m_src / "text" / name; }

    // An id of 0 or below is bound as NULL so SQLite picks the id; the returned rowid is the key's
    // id either way, and addKeyWithTexts relies on it.
    long long addKey(long long id, long long group, const std::string& name, long long type, bool uiText,
                     const std::string& where)
    {
        return m_db.run("INSERT INTO TB_METAINFO (FN_INFOID, FN_PINFOID, FC_NAME, FN_INFOTYPE, FB_UITEXT)"
                        " VALUES (?, ?, ?, ?, ?)",
                        {id > 0 ? Db::Value(id) : Db::Value(), group, name, type, uiText ? 1 : 0}, where);
    }

    // A key that carries texts always has both the English and the Chinese one.
    void addTexts(long long key, const std::string& en, const std::string& zh, const std::string& where)
    {
        // Each key gets two rows, one per language, both with FN_SIBORD 0, and their texts are
        // unescaped first.
        const char* sql = "INSERT INTO TB_UITEXT (FN_INFOID, FN_LCID, FC_TEXT, FN_SIBORD) VALUES (?, ?, ?, 0)";
        m_db.run(sql, {key, kLcidEnglish, unescape(en, where)}, where);
        m_db.run(sql, {key, kLcidChinese, unescape(zh, where)}, where);
    }

    void addKeyWithTexts(long long id, long long group, const std::string& name, long long type,
                         const std::string& en, const std::string& zh, const std::string& where)
    {
        // Checked before any insert, so a row with only one text adds neither a key nor texts.
        if (en.empty() || zh.empty())
            throw Failure(where + ": a text key needs an English and a Chinese text");
        addTexts(addKey(id, group, name, type, true, where), en, zh, where);
    }

    // Columns: id, group, name, type; these keys carry no UI text (FB_UITEXT 0).
    void loadStructureKeys()
    {
        for (const auto& r : readTsv(textFile("keys.tsv"), 4))
            addKey(toInt(r.cols[0], r.where), toInt(r.cols[1], r.where), r.cols[2], toInt(r.cols[3], r.where),
                   false, r.where);
    }

    // category, type, prefix, state, order, English, Chinese
    void loadCategories()
    {
        for (const auto& r : readTsv(textFile("categories.tsv"), 7)) {
            const auto& c = r.cols;
            const long long cat = toInt(c[0], r.where);
            m_db.run("INSERT INTO TB_BCCAT (FN_BCCVAL, FC_ENUMTYPE, FC_ENUMPREF, FN_DSTATE, FN_SIBORD)"
                     " VALUES (?, ?, ?, ?, ?)",
                     {cat, c[1], c[2], toInt(c[3], r.where), toInt(c[4], r.where)}, r.where);
            // Example: category 12 gets key 512 under group 0 with type 5; with both texts empty
            // it is a plain key, with just one of them empty the row fails in addKeyWithTexts.
            if (c[5].empty() && c[6].empty())
                addKey(500 + cat, 0, c[1], 5, false, r.where);
            else
                addKeyWithTexts(500 + cat, 0, c[1], 5, c[5], c[6], r.where);
        }
    }

    // category, value, element, state, order, remark, from-primary, to-primary, English, Chinese
    void loadCodes()
    {
        for (const auto& r : readTsv(textFile("codes.tsv"), 10)) {
            const auto& c = r.cols;
            const long long cat = toInt(c[0], r.where);
            m_db.run("INSERT INTO TB_BIZCODE (FN_BCCVAL, FN_BCVAL, FC_ELEMENT, FN_DSTATE, FN_SIBORD, FC_REMARK,"
                     " FC_FRPRIM, FC_TOPRIM) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                     {cat, toInt(c[1], r.where), c[2], toInt(c[3], r.where), toInt(c[4], r.where), optText(c[5]),
                      optText(c[6]), optText(c[7])},
                     r.where);
            // Each code gets an automatic id under the key of its category, 500+category, and
            // requires both texts; columns 5 to 7 may be empty and are then stored as NULL.
            addKeyWithTexts(0, 500 + cat, c[2], 5, c[8], c[9], r.where);
        }
    }

    // id, parent, identifier, is-formula, data type, state, order, description, sample, English, Chinese
    void loadFormulas()
    {
        for (const auto& r : readTsv(textFile("formulas.tsv"), 11)) {
            const auto& c = r.cols;
            const long long id = toInt(c[0], r.where);
            const long long parent = toInt(c[1], r.where);
            const bool isFormula = toInt(c[3], r.where) != 0;
            m_db.run("INSERT INTO TB_FORMULA (FN_IDTFID, FN_PIDTFID, FC_IDENTIFIER, FC_ISFORMULA, FN_DATATYPE,"
                     " FN_DSTATE, FN_SIBORD, FN_DESC, FN_SAMPLE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {id, parent, c[2], isFormula ? 1 : 0, toInt(c[4], r.where), toInt(c[5], r.where),
                      toInt(c[6], r.where), optInt(c[7], r.where), optInt(c[8], r.where)},
                     r.where);
            // A formula hangs under its parent's category key (parent 3 gives group 503); any
            // other identifier hangs directly under the parent id.
            addKeyWithTexts(id, isFormula ? 500 + parent : parent, c[2], 7, c[9], c[10], r.where);
        }
    }

    // group, name, key type, English, Chinese. Besides messages.tsv each family of
    // windows keeps its texts in a messages-<family>.tsv of its own, read in name order.
    void loadMessages()
    {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(m_src / "text")) {
            const std::string name = e.path().filename().string();
            if (name == "messages.tsv" || (name.rfind("messages-", 0) == 0 && e.path().extension() == ".tsv"))
                files.push_back(e.path());
        }
        // Sorted by path so the order does not depend on directory listing; since '-' sorts before
        // '.', the messages-<family>.tsv files are read before messages.tsv.
        std::sort(files.begin(), files.end());
        for (const auto& f : files)
            for (const auto& r : readTsv(f, 5)) {
                // A structural key (a table's root key) may take the texts
                // of a window named after the table.
                const long long group = toInt(r.cols[0], r.where);
                // Only a key without texts matches; once it is marked as a text key, a later row
                // with the same group and name no longer finds it and adds a separate key.
                const long long bare = m_db.lookup(
                    "SELECT FN_INFOID FROM TB_METAINFO WHERE FN_PINFOID = ? AND FC_NAME = ? AND FB_UITEXT = 0",
                    {group, r.cols[1]}, r.where);
                if (bare == 0) {
                    addKeyWithTexts(0, group, r.cols[1], toInt(r.cols[2], r.where), r.cols[3], r.cols[4], r.where);
                    continue;
                }
                // The same check as addKeyWithTexts, made before the key is changed.
                if (r.cols[3].empty() || r.cols[4].empty())
                    throw Failure(r.where + ": a text key needs an English and a Chinese text");
                m_db.run("UPDATE TB_METAINFO SET FB_UITEXT = 1 WHERE FN_INFOID = ?", {bare}, r.where);
                addTexts(bare, r.cols[3], r.cols[4], r.where);
            }
    }

    void loadInitials()
    {
        bool header = true;
        // Comma-separated with exactly two columns; the first row that is neither blank nor "#" is
        // the header and is skipped.
        for (const auto& r : readTsv(m_src / "init3500.csv", 2, ',')) {
            if (header) {
                header = false;
                continue;
            }
            m_db.run("INSERT INTO TB_INIT3500 (FN_CHARCODE, FN_INITIAL) VALUES (?, ?)",
                     {toInt(r.cols[0], r.where), toInt(r.cols[1], r.where)}, r.where);
        }
    }

    // upgrade/index.tsv: id, item name; the script is upgrade/<item name>.sql.
    void loadUpgradeScripts()
    {
        const fs::path dir = m_src / "upgrade";
        for (const auto& r : readTsv(dir / "index.tsv", 2)) {
            const long long id = toInt(r.cols[0], r.where);
            // Example: -99 is refused and -100 is accepted; the whole script file is stored as the
            // value, so the name in column 2 must match a file in upgrade/.
            if (id > -100)
                throw Failure(r.where + ": upgrade scripts take ids below -99");
            m_db.run("INSERT INTO TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE, FN_DSTATE) VALUES (?, ?, ?, 1)",
                     {id, r.cols[1], readFile(dir / (r.cols[1] + ".sql"))}, r.where);
        }
    }

    // aid/blobs.tsv: id, GUID, original name, owner, data type, file in aid/.
    // The pack mode is stored under the database's cover (data.sql), with
    // filler bits drawn from the id so that the build gives the same bytes.
    void loadBlobs()
    {
        const long long cover = m_db.integer("SELECT FC_VALUE FROM TB_SYSCONF WHERE FC_NAME = 'USR.Cover'", "cover");
        // The cover is narrowed to 16 bits below, so only 0 to 65535 are allowed.
        if (cover < 0 || cover > 0xFFFF)
            throw Failure("data.sql: USR.Cover must be a number from 0 to 65535");
        const fs::path dir = m_src / "aid";
        for (const auto& r : readTsv(dir / "blobs.tsv", 6)) {
            const auto& c = r.cols;
            const std::string bytes = readFile(dir / c[5]);
            const long long size = static_cast<long long>(bytes.size());
            const long long id = toInt(c[0], r.where);
            // The unsigned 32-bit product wraps, so the filler depends only on the id and each
            // build writes the same bytes.
            const std::uint32_t filler = static_cast<std::uint32_t>(id) * 2654435761u;
            const long long packMode = PackModeBits::Cover(filler, 0, static_cast<std::uint16_t>(cover));
            // The data is stored exactly as read from the file, so FN_PKGSIZE equals FN_ORIGSIZE;
            // FN_SAVEMODE is always 1.
            m_db.run("INSERT INTO TB_BLOB (FN_BLOBID, FG_BLOBGID, FN_ORIGSIZE, FC_ORIGNAME, FN_PKGMODE, FN_PKGSIZE,"
                     " FN_SAVEMODE, FC_OWNER, FN_BDT, FL_DATA) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?)",
                     {id, c[1], size, c[2], packMode, size, c[3], toInt(c[4], r.where), Db::Bytes{bytes}}, r.where);
        }
    }

    fs::path m_src;
    // A reference, so the Db must outlive the Builder; main keeps both in one block.
    Db& m_db;
};

} // namespace

// Exit codes: 2 for wrong arguments, 1 for any failure, 0 when the output file is in place.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: mkcomres <source folder> <output file>\n";
        return 2;
    }
    const fs::path src = argv[1];
    const fs::path out = argv[2];
    fs::path tmp = out;
    tmp += ".tmp";
    try {
        // A stale temporary file is removed first, since opening it would reuse the old database
        // and the schema script would run over it.
        fs::remove(tmp);
        {
            // The inner block destroys the Db, closing the connection before the rename.
            Db db(tmp);
            Builder(src, db).build();
        }
        // Reached only after a full build and commit; std::filesystem::rename replaces an existing
        // output file.
        fs::rename(tmp, out);
    } catch (const std::exception& e) {
        std::cerr << "mkcomres: " << e.what() << "\n";
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing again inside the handler.
        fs::remove(tmp, ignored);
        return 1;
    }
    return 0;
}
