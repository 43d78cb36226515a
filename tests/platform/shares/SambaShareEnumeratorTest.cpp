#include "platform/shares/SambaShareEnumerator.h"
#include "platform/shares/ShareEnumerator.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

namespace {

class SambaShares : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_config = m_dir.filePath(QStringLiteral("smb.conf"));
        QFile file(m_config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# Samba configuration\n"
                   "[global]\n"
                   "   workgroup = WORKGROUP\n"
                   "   path = /not/a/share\n"
                   "\n"
                   "[Data]\n"
                   "   comment = data ; not a comment start\n"
                   "   Path = /srv/data\n"
                   "; [commented]\n"
                   "[docs]\n"
                   "   read only = yes\n"
                   "   path = /srv/\\\n"
                   "docs\n"
                   "[printers]\n"
                   "   directory = /var/spool/samba\n"
                   "[nopath]\n"
                   "   browseable = no\n");
    }

    QTemporaryDir m_dir;
    QString m_config;
};

TEST_F(SambaShares, LocalHostGetsTheSectionsThatNameAPath)
{
    SambaShareEnumerator shares(m_config);
    for (const QString &server : {QStringLiteral("\\\\localhost"), QStringLiteral("\\\\127.0.0.1"),
                                  QStringLiteral("\\\\") + QSysInfo::machineHostName()}) {
        unsigned int resume = 0;
        std::vector<ShareEnumerator::Share> page {{QStringLiteral("stale"), QStringLiteral("/x")}};
        bool more = true;
        const std::error_code error = shares.enumerate(server, resume, page, more);
        ASSERT_FALSE(error) << server.toStdString() << ": " << error.message();
        EXPECT_FALSE(more) << "everything is in one page";
        ASSERT_EQ(page.size(), 3u);
        EXPECT_EQ(page[0].name, QStringLiteral("Data"));
        EXPECT_EQ(page[0].path, QStringLiteral("/srv/data"));
        EXPECT_EQ(page[1].name, QStringLiteral("docs"));
        EXPECT_EQ(page[1].path, QStringLiteral("/srv/docs"));
        EXPECT_EQ(page[2].name, QStringLiteral("printers"));
        EXPECT_EQ(page[2].path, QStringLiteral("/var/spool/samba"));
        EXPECT_EQ(resume, 3u);
    }
}

TEST_F(SambaShares, OtherHostsAndMissingConfigurationAreBadNetworkPaths)
{
    unsigned int resume = 0;
    std::vector<ShareEnumerator::Share> page;
    bool more = true;
    const std::error_code badPath = ShareEnumerator::error(ShareEnumerator::kBadNetworkPath);
    EXPECT_EQ(SambaShareEnumerator(m_config).enumerate(QStringLiteral("\\\\no-such-host.invalid"),
                                                       resume, page, more),
              badPath);
    EXPECT_TRUE(page.empty());
    EXPECT_FALSE(more);
    EXPECT_EQ(SambaShareEnumerator(m_dir.filePath(QStringLiteral("missing.conf")))
                  .enumerate(QStringLiteral("\\\\localhost"), resume, page, more),
              badPath);
    EXPECT_EQ(badPath.value(), 53) << "the number callers print";
}

class FixedShares : public ShareEnumerator
{
public:
    std::error_code enumerate(const QString &, unsigned int &, std::vector<Share> &shares,
                              bool &more) override
    {
        shares = {{QStringLiteral("fixed"), QStringLiteral("/fixed")}};
        more = false;
        return std::error_code();
    }
};

TEST(ShareEnumeratorInstall, InstalledEnumeratorIsUsedUntilReplaced)
{
    const auto fixed = std::make_shared<FixedShares>();
    const std::shared_ptr<ShareEnumerator> before = ShareEnumerator::install(fixed);
    ASSERT_NE(before, nullptr);
    EXPECT_NE(dynamic_cast<SambaShareEnumerator *>(before.get()), nullptr);
    EXPECT_EQ(ShareEnumerator::current(), fixed);
    EXPECT_EQ(ShareEnumerator::install(nullptr), fixed);
    EXPECT_NE(dynamic_cast<SambaShareEnumerator *>(ShareEnumerator::current().get()), nullptr);
}

} // namespace
