/*
 * Maps a locale's language to a fixed locale id through a table. Chinese is split by script and
 * territory, and every unlisted language falls back to English (1033).
 */
#include "bwSysLang.h"

#include <QLocale>

int LcidOfLocale(const QLocale& ALocale)
{
    static const struct {
        QLocale::Language Language;
        int Lcid;
    } table[] = {
        {QLocale::Arabic, 1025},   {QLocale::German, 1031},  {QLocale::English, 1033},    {QLocale::French, 1036},
        {QLocale::Japanese, 1041}, {QLocale::Russian, 1049}, {QLocale::Turkish, 1055},    {QLocale::Dutch, 2067},
        {QLocale::Portuguese, 2070}, {QLocale::Spanish, 3082}, {QLocale::Chinese, 2052},
    };
    const QLocale::Language language = ALocale.language();
    // Chinese is settled before the table: an explicit script decides, and otherwise Taiwan, Hong
    // Kong or Macao give Traditional, so zh_TW gives 1028 and zh_Hans_HK gives 2052.
    if (language == QLocale::Chinese) {
        // Traditional script, or the regions that write it when no script is given.
        const QLocale::Script script = ALocale.script();
        const QLocale::Territory territory = ALocale.territory();
        if (script == QLocale::TraditionalChineseScript ||
            (script != QLocale::SimplifiedChineseScript &&
             (territory == QLocale::Taiwan || territory == QLocale::HongKong || territory == QLocale::Macao)))
            return 1028;
        return 2052;
    }
    for (const auto& row : table)
        if (row.Language == language)
            return row.Lcid;
    return 1033;
}

int SystemLcid()
{
    return LcidOfLocale(QLocale::system());
}
