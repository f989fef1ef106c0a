// The process-wide supported model list. The list only grows, so one test walks it from empty.

#include "SupportedModel.h"
#include "UsbIds.h"

#include <gtest/gtest.h>

namespace {

// The vendor id is the same for every entry built here, so entries differ only in product id, name
// and toner flag, and a search by vendor has to settle on list order.
SupportedModel model(const QString& pid, const QString& name, bool toner) {
    SupportedModel entry;
    entry.setVid(UsbIds::kVendorId);
    entry.setPid(pid);
    entry.setModel(name);
    entry.setSupportToner(toner);
    return entry;
}

TEST(SupportedModelTest, RecordsCompareByAllFourFields) {
    const SupportedModel a = model(QStringLiteral("0503"), QStringLiteral("TW4462dn"), true);
    SupportedModel b = a;
    EXPECT_TRUE(a == b);
    b.setSupportToner(false);
    EXPECT_FALSE(a == b);
    // A default record has empty texts and no toner support. It is also what the searches return
    // when they find nothing.
    const SupportedModel empty;
    EXPECT_TRUE(empty.vid().isEmpty() && empty.pid().isEmpty() && empty.model().isEmpty());
    EXPECT_FALSE(empty.supportToner());
}

TEST(SupportedModelTest, SearchesFindTheFirstMatchingEntry) {
    clearSupportedModels();
    EXPECT_TRUE(supportedModels().isEmpty());
    EXPECT_EQ(findModelByVid(UsbIds::kVendorId), SupportedModel());
    EXPECT_EQ(findModelInText(QStringLiteral("OZMIRA TW4462dn")), SupportedModel());

    // An entry without a model name matches no text and hides nothing after it.
    addSupportedModel(model(QStringLiteral("0509"), QString(), false));
    const SupportedModel abc = model(QStringLiteral("0503"), QStringLiteral("ABC"), false);
    const SupportedModel abc10 = model(QStringLiteral("0504"), QStringLiteral("ABC-10"), true);
    addSupportedModel(abc);
    addSupportedModel(abc10);
    // The list keeps duplicates: one nameless entry, two named ones and this repeat make 4.
    addSupportedModel(abc);
    EXPECT_EQ(supportedModels().size(), 4);

    struct Case {
        QString text;
        SupportedModel expected;
    };
    // "ABC-10" contains both names, and the entry added first wins even though the later one fits
    // more closely. Letter case counts, so "abc-10" finds nothing.
    const Case cases[] = {
        {QStringLiteral("OZMIRA ABC-10 PS"), abc},
        {QStringLiteral("ABC-10"), abc},
        {QStringLiteral("abc-10"), SupportedModel()},
        {QStringLiteral("XYZ"), SupportedModel()},
        {QString(), SupportedModel()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(findModelInText(c.text), c.expected);
    }
    // The nameless entry was added first, so a vendor search returns it although text searches
    // pass over it.
    EXPECT_EQ(findModelByVid(UsbIds::kVendorId).pid(), QStringLiteral("0509"));
    EXPECT_EQ(findModelByVid(UsbIds::kVendorId.toUpper()), SupportedModel());
}

} // namespace
