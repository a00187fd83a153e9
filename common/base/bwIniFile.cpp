/*
 * Keeps a settings file in memory as sections of lines that remember their raw text, so writing
 * back reproduces every untouched line as it was read. The constructor parses the file once into
 * FSections. Reads search that list with case-insensitive names, and writes edit it in place.
 * Nothing reaches the disk until UpdateFile rebuilds the whole text. The first entry of FSections
 * is the nameless section for lines before any header; EraseSection cannot remove it, and lookups
 * skip it.
 */
#include "bwIniFile.h"

#include <QFile>
#include <QSaveFile>

#include "bwExc.h"

TbwIniFile::TbwIniFile(const QString& AFileName) : FFileName(AFileName)
{
    // The nameless section is added before the file is opened, so a missing file still leaves
    // FSections.last() to append to.
    FSections.append(TSection{});
    QFile f(AFileName);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QString all = QString::fromUtf8(f.readAll());
    // A UTF-8 byte-order mark decodes to U+FEFF; dropping it keeps it out of the first name.
    // UpdateFile writes no mark back.
    if (all.startsWith(QChar(0xFEFF)))
        all.remove(0, 1);
    const QStringList lines = all.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        // A file ending in a newline splits into one extra empty element, and only that one is
        // skipped: "a=1\n" gives one line, while "a=1\n\n" keeps a blank line.
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        const QString t = line.trimmed();
        // A header is recognised on the trimmed text, so "  [ Main ]  " names section "Main",
        // while the line as spelled is kept as Header.
        if (t.startsWith(u'[') && t.endsWith(u']')) {
            FSections.append(TSection{t.mid(1, t.size() - 2).trimmed(), line, {}});
            continue;
        }
        // A blank name before "=" makes no key: such a line is kept as it stands.
        const qsizetype eq = line.indexOf(u'=');
        // The key is the trimmed text before the first '='; the value is everything after it,
        // untrimmed, so "a = b=c" gives key "a" and value " b=c".
        const QString key = eq > 0 ? line.left(eq).trimmed() : QString();
        // Comment marks are tested after trimming, so an indented ';' or '#' line is a comment
        // even when it holds '='.
        if (!key.isEmpty() && !t.startsWith(u';') && !t.startsWith(u'#'))
            FSections.last().Lines.append(TLine{key, line.mid(eq + 1), line});
        else
            FSections.last().Lines.append(TLine{QString(), QString(), line});
    }
}

namespace {

// Names that a later read would not give back as the same name.
bool IsWritableName(const QString& AName)
{
    // The constructor trims names, so " Key" would read back as "Key" and is refused.
    return !AName.isEmpty() && AName == AName.trimmed() && !AName.contains(u'\r') && !AName.contains(u'\n');
}

}  // namespace

// The first matching section wins; later duplicates are only written back. An empty AName never
// matches, because the nameless section is skipped.
const TbwIniFile::TSection* TbwIniFile::findSection(const QString& AName) const
{
    for (const TSection& s : FSections)
        if (!s.Name.isEmpty() && s.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

TbwIniFile::TSection* TbwIniFile::findSection(const QString& AName)
{
    // Reuses the const search and casts its result back, since this overload is called on a
    // non-const object.
    return const_cast<TSection*>(std::as_const(*this).findSection(AName));
}

QString TbwIniFile::ReadString(const QString& ASection, const QString& AKey, const QString& ADefault) const
{
    if (const TSection* s = findSection(ASection))
        for (const TLine& l : s->Lines)
            if (!l.Key.isEmpty() && l.Key.compare(AKey, Qt::CaseInsensitive) == 0)
                return l.Value;
    return ADefault;
}

int TbwIniFile::ReadInteger(const QString& ASection, const QString& AKey, int ADefault) const
{
    bool ok = false;
    // ReadString keeps surrounding spaces, so the value is trimmed first. " 42 " gives 42; "4x",
    // an empty value, an out-of-range number or a missing key give ADefault.
    int v = ReadString(ASection, AKey).trimmed().toInt(&ok);
    return ok ? v : ADefault;
}

bool TbwIniFile::ValueExists(const QString& ASection, const QString& AKey) const
{
    if (const TSection* s = findSection(ASection))
        for (const TLine& l : s->Lines)
            if (!l.Key.isEmpty() && l.Key.compare(AKey, Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

QStringList TbwIniFile::ReadSection(const QString& ASection) const
{
    QStringList keys;
    if (const TSection* s = findSection(ASection))
        for (const TLine& l : s->Lines)
            if (!l.Key.isEmpty())
                keys.append(l.Key);
    return keys;
}

QStringList TbwIniFile::Sections() const
{
    QStringList names;
    for (const TSection& s : FSections)
        if (!s.Name.isEmpty())
            names.append(s.Name);
    return names;
}

void TbwIniFile::WriteString(const QString& ASection, const QString& AKey, const QString& AValue)
{
    Verify(IsWritableName(ASection) && !ASection.endsWith(u']'), "Not a settings section name: \"%s\"", {ASection});
    // A key holding '=' would split at its first '=' on reading, and one starting with ';', '#' or
    // '[' would read back as a comment or a header.
    Verify(IsWritableName(AKey) && !AKey.contains(u'=') && !AKey.startsWith(u';') && !AKey.startsWith(u'#')
               && !AKey.startsWith(u'['),
           "Not a settings key name: \"%s\"", {AKey});
    // A value is one line: line breaks would split it into a foreign key.
    QString value = AValue;
    // Each break becomes a space, so "a\r\nb" is stored as "a  b".
    value.replace(u'\r', u' ').replace(u'\n', u' ');
    TSection* s = findSection(ASection);
    // A new section goes at the end with no Header, so UpdateFile builds "[" + ASection + "]".
    if (!s) {
        FSections.append(TSection{ASection, QString(), {}});
        s = &FSections.last();
    }
    for (TLine& l : s->Lines)
        if (!l.Key.isEmpty() && l.Key.compare(AKey, Qt::CaseInsensitive) == 0) {
            // Only a changed value clears Raw, so writing the same value keeps the original line
            // and its spacing. Only the first duplicate key is updated.
            if (l.Value != value) {
                l.Value = value;
                l.Raw.clear();
            }
            return;
        }
    // New keys go after the section's last key, before trailing blank lines.
    qsizetype pos = s->Lines.size();
    // Only blank non-key lines count as trailing. With lines "a=1", ";x", "" pos is 2, so the new
    // key lands between ";x" and the blank line.
    while (pos > 0 && s->Lines[pos - 1].Key.isEmpty() && s->Lines[pos - 1].Raw.trimmed().isEmpty())
        --pos;
    // Raw is left empty so that UpdateFile composes "key=value".
    s->Lines.insert(pos, TLine{AKey, value, QString()});
}

void TbwIniFile::WriteInteger(const QString& ASection, const QString& AKey, int AValue)
{
    WriteString(ASection, AKey, QString::number(AValue));
}

void TbwIniFile::DeleteKey(const QString& ASection, const QString& AKey)
{
    if (TSection* s = findSection(ASection))
        s->Lines.removeIf([&](const TLine& l) { return !l.Key.isEmpty() && l.Key.compare(AKey, Qt::CaseInsensitive) == 0; });
}

void TbwIniFile::EraseSection(const QString& ASection)
{
    // Every section with the name goes, with its comment lines.
    FSections.removeIf([&](const TSection& s) { return !s.Name.isEmpty() && s.Name.compare(ASection, Qt::CaseInsensitive) == 0; });
}

void TbwIniFile::UpdateFile() const
{
    QString out;
    for (const TSection& s : FSections) {
        if (!s.Header.isEmpty())
            out += s.Header + QStringLiteral("\r\n");
        else if (!s.Name.isEmpty())
            out += u'[' + s.Name + QStringLiteral("]\r\n");
        for (const TLine& l : s.Lines)
            out += (l.Key.isEmpty() || !l.Raw.isEmpty() ? l.Raw : l.Key + u'=' + l.Value) + QStringLiteral("\r\n");
    }
    // QSaveFile writes a temporary file that commit renames over the target, so a failed write
    // leaves the old file in place.
    QSaveFile f(FFileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(out.toUtf8()) < 0 || !f.commit())
        throw EbwException(QStringLiteral("Cannot write the settings file %1").arg(FFileName));
}
