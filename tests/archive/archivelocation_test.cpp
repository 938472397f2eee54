// SPDX-License-Identifier: MIT
#include "archive/archivelocation.h"
#include "archive/incrementalplan.h"
#include "qstringprinter.h"

#include <gtest/gtest.h>

using namespace archive;

namespace {

struct UrlCase {
    const char* url;
    TArchiveEngine engine;
    const char* path;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* database;
};

const UrlCase kUrlCases[] = {
    {"/home/u/a.sqlite", TArchiveEngine::SQLite, "/home/u/a.sqlite", "", -1, "", "", ""},
    {"archive.sqlite", TArchiveEngine::SQLite, "archive.sqlite", "", -1, "", "", ""},
    {"sqlite:///var/a%20b.sqlite", TArchiveEngine::SQLite, "/var/a b.sqlite", "", -1, "", "", ""},
    {"postgresql://eng:s%40cret@db.local:5433/journals", TArchiveEngine::PostgreSQL, "", "db.local",
     5433, "eng", "s@cret", "journals"},
    {"postgresql://db.local/journals", TArchiveEngine::PostgreSQL, "", "db.local", -1, "", "",
     "journals"},
    {"postgresql:///journals?host=/run/postgresql", TArchiveEngine::PostgreSQL, "",
     "/run/postgresql", -1, "", "", "journals"},
    {"postgresql://eng@/journals?host=/tmp/s", TArchiveEngine::PostgreSQL, "", "/tmp/s", -1, "eng",
     "", "journals"},
};

const char* const kBadUrls[] = {
    "sqlite://relative.sqlite",
    "postgresql://db.local/",
    "postgresql:///journals",
    "postgresql://db.local/journals?sslmode=disable",
    "postgresql://db.local/journals?host=/tmp",
    "mysql://db.local/journals",
    "   ",
    "postgresql://eng:s3cret@db.local/",
    "postgresql://eng:s3cret@db local/journals",
};

TEST(ArchiveLocation, ParsesUrls) {
    for (const char* url : kBadUrls) {
        SCOPED_TRACE(url);
        QString error;
        EXPECT_FALSE(ParseArchiveUrl(QString::fromUtf8(url), &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Неверный адрес архива журналов")));
        EXPECT_FALSE(error.contains(QStringLiteral("s3cret"))) << error.toStdString();
        EXPECT_EQ(error.contains(QStringLiteral("eng:***@")), QByteArray(url).contains("s3cret"))
            << error.toStdString();
    }
    for (const auto& c : kUrlCases) {
        SCOPED_TRACE(c.url);
        QString error;
        const auto location = ParseArchiveUrl(QString::fromUtf8(c.url), &error);
        ASSERT_TRUE(location) << error.toStdString();
        EXPECT_EQ(location->engine, c.engine);
        EXPECT_EQ(location->path, QString::fromUtf8(c.path));
        EXPECT_EQ(location->host, QString::fromUtf8(c.host));
        EXPECT_EQ(location->port, c.port);
        EXPECT_EQ(location->user, QString::fromUtf8(c.user));
        EXPECT_EQ(location->password, QString::fromUtf8(c.password));
        EXPECT_EQ(location->database, QString::fromUtf8(c.database));
        EXPECT_FALSE(location->displayName().contains(QStringLiteral("cret")));
        EXPECT_EQ(location->displayName().contains(QStringLiteral(":***@")), *c.password != 0);
    }
}

TEST(ArchiveLocation, DefaultPathFollowsXdgDataHome) {
    EXPECT_EQ(DefaultArchivePath(QStringLiteral("/data"), QStringLiteral("/home/u")),
              QStringLiteral("/data/journal-reader/archive.sqlite"));
    for (const char* unset : {"", "relative/dir"}) {
        EXPECT_EQ(DefaultArchivePath(QString::fromUtf8(unset), QStringLiteral("/home/u")),
                  QStringLiteral("/home/u/.local/share/journal-reader/archive.sqlite"));
    }
}

struct SettingCase {
    const char* name;
    TArchiveSettingSources sources;
    bool enabled;
    const char* url;
};

TEST(ArchiveLocation, ResolvesTheSettingByPrecedence) {
    const QString def = QStringLiteral("/d/archive.sqlite");
    const QString opt = QStringLiteral("/opt.sqlite");
    const QString env = QStringLiteral("postgresql://h/env");
    const QString ini = QStringLiteral("/ini.sqlite");
    const SettingCase cases[] = {
        {"nothing given: the default", {{}, false, {}, {}, {}, def}, true, "/d/archive.sqlite"},
        {"main.ini Url", {{}, false, {}, ini, 1, def}, true, "/ini.sqlite"},
        {"environment over main.ini", {{}, false, env, ini, {}, def}, true, "postgresql://h/env"},
        {"option over environment", {opt, false, env, ini, {}, def}, true, "/opt.sqlite"},
        {"Enabled=0 turns it off", {{}, false, env, ini, 0, def}, false, ""},
        {"an explicit --archive wins over Enabled=0",
         {opt, false, {}, {}, 0, def},
         true,
         "/opt.sqlite"},
        {"--no-archive wins over everything", {opt, true, env, ini, 1, def}, false, ""},
        {"blank values are not given",
         {{}, false, QStringLiteral(" "), {}, {}, def},
         true,
         "/d/archive.sqlite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TArchiveSetting setting = ResolveArchiveSetting(c.sources);
        EXPECT_EQ(setting.enabled, c.enabled);
        EXPECT_EQ(setting.url, QString::fromUtf8(c.url));
    }
}

struct PlanCase {
    const char* name;
    TInstrumentRange range;
    std::vector<TPlanCandidate> candidates;
    std::vector<TComparison> comparisons; // series, number, request index
};

TEST(IncrementalPlan, ComparesTheHighestAnsweredRecordStillHeld) {
    const PlanCase cases[] = {
        {"linear journal grew: read after the highest",
         {0, 105, 0, 105, 0},
         {{7, 99}},
         {{7, 99, 99}}},
        {"ring wrapped between visits: the index wraps, the range moves",
         {1000, 1100, 1000, 100, 100},
         {{3, 1049}},
         {{3, 1049, 49}}},
        {"highest no longer held (ring overwrote it): no comparison",
         {1000, 1100, 1000, 100, 100},
         {{3, 999}},
         {}},
        {"journal cleared (fewer records now): no comparison", {0, 40, 0, 40, 0}, {{3, 99}}, {}},
        {"series without answers: no comparison", {0, 10, 0, 10, 0}, {{3, std::nullopt}}, {}},
        {"at most three candidates, those held in order",
         {0, 100, 0, 100, 0},
         {{1, 50}, {2, 200}, {3, 60}, {4, 70}},
         {{1, 50, 50}, {3, 60, 60}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto steps = PlanComparisons(c.range, c.candidates);
        ASSERT_EQ(steps.size(), c.comparisons.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].seriesId, c.comparisons[i].seriesId);
            EXPECT_EQ(steps[i].number, c.comparisons[i].number);
            EXPECT_EQ(steps[i].requestIndex, c.comparisons[i].requestIndex);
        }
    }
}

TEST(IncrementalPlan, NumbersToReadAreTheRangeLessTheAnswered) {
    struct Case {
        const char* name;
        TInstrumentRange range;
        std::vector<qint64> answered;
        std::vector<qint64> toRead;
    };
    const Case cases[] = {
        {"new records after the highest", {0, 6, 0, 6, 0}, {0, 1, 2, 3}, {4, 5}},
        {"failed and missing inside the range too", {0, 6, 0, 6, 0}, {0, 2, 3}, {1, 4, 5}},
        {"answers outside the range are ignored", {0, 20, 10, 3, 0}, {5, 9, 11, 30}, {10, 12}},
        {"nothing new", {0, 3, 0, 3, 0}, {0, 1, 2}, {}},
        {"empty range", {0, 3, 3, 0, 0}, {0, 1, 2}, {}},
        {"ring: absolute numbers",
         {20, 30, 20, 10, 10},
         {15, 20, 21, 27},
         {22, 23, 24, 25, 26, 28, 29}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NumbersToRead(c.range, c.answered), c.toRead);
    }
    EXPECT_EQ(RunRange(1500, 10, 1600, 100).heldFirst, 1500);
    EXPECT_EQ(RunRange(0, 60, 60, 100).heldFirst, 0);
    EXPECT_EQ(RunRange(5, 10, 60, 0).heldFirst, 0);
    EXPECT_EQ(RequestIndex(65537, 65536), 1);
    EXPECT_EQ(RequestIndex(70000, 0), 70000);
}

} // namespace
