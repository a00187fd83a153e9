#pragma once
// A bag of named values: message parameters and the values the program hangs
// on widgets, models and tree columns. Names compare case-insensitively
// (ASCII); setting a name again replaces its value. Insertion order is kept.

#include <QList>
#include <QString>
#include <QVariant>

class TDynVars {
public:
    TDynVars() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.isEmpty(); }
    bool Contains(const QString& AName) const { return indexOf(AName) >= 0; }

    // The value of a name; Empty (an invalid QVariant) when absent.
    QVariant Value(const QString& AName) const;
    QVariant Value(const QString& AName, const QVariant& ADefault) const;
    void SetValue(const QString& AName, const QVariant& AValue);
    // Read access that creates an Empty value on first use of a name.
    QVariant& DVV(const QString& AName);
    bool Remove(const QString& AName);
    void Clear() { FItems.clear(); }

    // Copies every value of AOther into this bag (replacing same names).
    void Assign(const TDynVars& AOther);

    QString Name(int AIndex) const { return FItems.at(AIndex).first; }
    const QVariant& ValueAt(int AIndex) const { return FItems.at(AIndex).second; }

private:
    int indexOf(const QString& AName) const;
    QList<QPair<QString, QVariant>> FItems;
};
