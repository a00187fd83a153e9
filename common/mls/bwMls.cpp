#include "bwMls.h"

#include <QMutex>

#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/mls/bwDefaultMls.h"
#include "common/mls/bwMlsFake.h"

namespace {

// The unit's state. The search thread may word a failed check through the
// service, so the state is guarded; the service's own statements are guarded
// by their connection's lock.
struct TMlsState {
    QMutex Lock;
    quint8 Kind = mlsIdentity;
    TSQLDatabase* Database = nullptr;
    IMultiLangSupportPtr Instance;
    TMlsCtrlTranslator CtrlTranslator;
};

TMlsState& State()
{
    // Never destroyed: the text seam may still be asked during shutdown, and
    // a service left over at exit must not finalise statements of a
    // connection that is already gone.
    static TMlsState* state = new TMlsState;
    return *state;
}

// Releases the service at exit, so its statements are finalised and its
// connection can close completely.
struct TMlsFinaliser {
    ~TMlsFinaliser()
    {
        IMultiLangSupportPtr released;
        QMutexLocker lock(&State().Lock);
        released = std::move(State().Instance);
        State().Instance.reset();
    }
} gFinaliser;

QString SeamText(const QString& ACode)
{
    const IMultiLangSupportPtr mls = MlsInst();
    return mls ? mls->Stdt(ACode, false) : ACode;
}

constexpr int MaxNameLength = 99;

}  // namespace

void SetMlsType(quint8 AKind, TSQLDatabase* ADatabase)
{
    IMultiLangSupportPtr released;  // dropped outside the lock
    {
        TMlsState& s = State();
        QMutexLocker lock(&s.Lock);
        s.Database = ADatabase;
        if (AKind != s.Kind) {
            released = std::move(s.Instance);
            s.Instance.reset();
            s.Kind = AKind;
        }
    }
    SetMlsTextProvider(SeamText);
}

quint8 MlsType()
{
    TMlsState& s = State();
    QMutexLocker lock(&s.Lock);
    return s.Kind;
}

IMultiLangSupportPtr MlsInst()
{
    TMlsState& s = State();
    QMutexLocker lock(&s.Lock);
    if (!s.Instance) {
        switch (s.Kind) {
        case mlsIdentity:
            s.Instance = std::make_shared<TbwMlsFake>();
            break;
        case mlsDatabase:
            Verify(s.Database != nullptr, QStringLiteral("MlsInst: the text service has no database"));
            s.Instance = std::make_shared<TbwDefaultMLS>(*s.Database);
            break;
        default:
            break;
        }
    }
    return s.Instance;
}

bool ParseTextCode(const QString& ACode, int* AGroup, QString* AName)
{
    const qsizetype slash = ACode.indexOf(QLatin1Char('\\'));
    // At 1-based position 2 or later, and not the last character.
    if (slash < 1 || slash == ACode.size() - 1)
        return false;
    qsizetype i = 0;
    bool negative = false;
    if (ACode.at(0) == QLatin1Char('+') || ACode.at(0) == QLatin1Char('-')) {
        negative = ACode.at(0) == QLatin1Char('-');
        i = 1;
    }
    if (i == slash)
        return false;
    qint64 group = 0;
    for (; i < slash; ++i) {
        const QChar c = ACode.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        group = group * 10 + (c.unicode() - '0');
        if (group > qint64(INT_MAX) + 1)
            return false;
    }
    if (negative)
        group = -group;
    if (group > INT_MAX || group < INT_MIN)
        return false;
    if (AGroup)
        *AGroup = static_cast<int>(group);
    if (AName)
        *AName = ACode.mid(slash + 1, MaxNameLength);
    return true;
}

QString MakeTextCode(qint64 AGroup, const QString& AName)
{
    return QString::number(AGroup) + QLatin1Char('\\') + AName;
}

QString StripAccel(const QString& AText)
{
    const qsizetype p = AText.indexOf(QLatin1Char('&'));
    if (p < 0)
        return AText;
    auto letterOrDigit = [&AText](qsizetype AIndex) {
        const QChar c = AText.at(AIndex);
        return c.isLetter() || c.isDigit();
    };
    QString result = AText;
    if (p > 0 && AText.at(p - 1) == QLatin1Char('(') && AText.size() >= p + 3 && AText.at(p + 2) == QLatin1Char(')') &&
        letterOrDigit(p + 1))
        result.remove(p - 1, 4);
    else if (AText.size() >= p + 2 && letterOrDigit(p + 1))
        result.remove(p, 1);
    return result;
}

TMlsCtrlTranslator SetMlsCtrlTranslator(TMlsCtrlTranslator ATranslator)
{
    TMlsState& s = State();
    QMutexLocker lock(&s.Lock);
    std::swap(s.CtrlTranslator, ATranslator);
    return ATranslator;
}

TMlsCtrlTranslator MlsCtrlTranslator()
{
    TMlsState& s = State();
    QMutexLocker lock(&s.Lock);
    return s.CtrlTranslator;
}
