#pragma once
// Waits with the event loop running until a condition holds, as VB_TRY_VERIFY
// and VB_TRY_COMPARE do, but fails the gtest test: Qt's own macros only record
// a failure for a QTest run and return, which a gtest test counts as passed.

#include <gtest/gtest.h>

#include <QTest>

#include "support/TestSupport.h"

#define VB_TRY_VERIFY_WITH_TIMEOUT(ACondition, AMs) \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(ACondition); }, AMs)) << #ACondition
#define VB_TRY_VERIFY(ACondition) VB_TRY_VERIFY_WITH_TIMEOUT(ACondition, WaitGuardMs)
#define VB_TRY_COMPARE_WITH_TIMEOUT(AActual, AExpected, AMs) \
    ASSERT_TRUE(QTest::qWaitFor([&] { return (AActual) == (AExpected); }, AMs)) << #AActual " == " #AExpected
#define VB_TRY_COMPARE(AActual, AExpected) VB_TRY_COMPARE_WITH_TIMEOUT(AActual, AExpected, WaitGuardMs)
