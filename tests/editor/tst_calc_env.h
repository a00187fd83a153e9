#pragma once
// Scopes that run calculator cases under another locale or time zone and put
// the previous one back when they end. The zone goes through TZ, which the C
// library and Qt's local time read again at each conversion.

#include <QByteArray>
#include <QLocale>
#include <ctime>

class TCalcZoneScope {
public:
    explicit TCalcZoneScope(const char* AZone) : FHad(qEnvironmentVariableIsSet("TZ")), FPrevious(qgetenv("TZ"))
    {
        qputenv("TZ", AZone);
        tzset();
    }
    ~TCalcZoneScope()
    {
        if (FHad)
            qputenv("TZ", FPrevious);
        else
            qunsetenv("TZ");
        tzset();
    }
    TCalcZoneScope(const TCalcZoneScope&) = delete;
    TCalcZoneScope& operator=(const TCalcZoneScope&) = delete;

private:
    bool FHad;
    QByteArray FPrevious;
};

class TCalcLocaleScope {
public:
    explicit TCalcLocaleScope(const QLocale& ALocale) { QLocale::setDefault(ALocale); }
    ~TCalcLocaleScope() { QLocale::setDefault(FPrevious); }
    TCalcLocaleScope(const TCalcLocaleScope&) = delete;
    TCalcLocaleScope& operator=(const TCalcLocaleScope&) = delete;

private:
    QLocale FPrevious;
};
