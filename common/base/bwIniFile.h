#pragma once
// A settings (.ini) file that keeps the order of its sections, keys and
// comment lines when it is written back. Section and key names compare
// case-insensitively. Text is UTF-8.

#include <QList>
#include <QString>
#include <QStringList>

class TbwIniFile {
public:
    // Reads the file when it exists; a missing file is an empty one.
    explicit TbwIniFile(const QString& AFileName);

    const QString& FileName() const { return FFileName; }

    QString ReadString(const QString& ASection, const QString& AKey, const QString& ADefault = QString()) const;
    int ReadInteger(const QString& ASection, const QString& AKey, int ADefault = 0) const;
    bool ValueExists(const QString& ASection, const QString& AKey) const;
    QStringList ReadSection(const QString& ASection) const;  // key names in file order
    QStringList Sections() const;

    void WriteString(const QString& ASection, const QString& AKey, const QString& AValue);
    void WriteInteger(const QString& ASection, const QString& AKey, int AValue);
    void DeleteKey(const QString& ASection, const QString& AKey);
    void EraseSection(const QString& ASection);

    // Writes the file whole under a temporary name and renames it into place.
    // Raises EbwException when the file cannot be written.
    void UpdateFile() const;

private:
    struct TLine {
        QString Key;   // empty for comment or blank lines
        QString Text;  // the value, or the raw line
    };
    struct TSection {
        QString Name;  // empty for lines before the first section
        QList<TLine> Lines;
    };
    const TSection* findSection(const QString& AName) const;
    TSection* findSection(const QString& AName);

    QString FFileName;
    QList<TSection> FSections;
};
