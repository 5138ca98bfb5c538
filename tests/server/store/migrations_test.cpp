// The schema: a new database, a database left by an older build, a failing migration, and the
// constraints the schema enforces, on both drivers.
#include "store_fixture.hpp"

namespace norvel::store::testing {
namespace {

// A database as an older build left it: at version 8, users still keyed by username with a
// pin_hash, and a few rows.
constexpr std::string_view kVersion8Schema = R"(
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL,
  applied_at TEXT NOT NULL DEFAULT '2024-05-01T10:00:00.000Z');
INSERT INTO schema_migrations (version, name) VALUES (1, 'create_users'),
  (2, 'create_conversations'), (3, 'create_messages'), (4, 'create_reactions'),
  (5, 'create_sessions'), (6, 'create_indexes'), (7, 'create_phase2_indexes'),
  (8, 'add_message_kind_and_json_render_spec');
CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE, pin_hash TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE TABLE conversations (id TEXT PRIMARY KEY,
  participant_a TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  participant_b TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL, CHECK (participant_a <> participant_b));
CREATE UNIQUE INDEX idx_conversations_participants_unique
  ON conversations(participant_a, participant_b);
CREATE TABLE messages (id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  sender_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  content TEXT NULL, attachment_url TEXT NULL, attachment_type TEXT NULL,
  edited INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL, kind TEXT NULL, json_render_spec TEXT NULL);
CREATE TABLE reactions (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, user_id TEXT NOT NULL,
  emoji TEXT NOT NULL, created_at TEXT NOT NULL, UNIQUE (message_id, user_id, emoji));
CREATE TABLE sessions (token TEXT PRIMARY KEY, user_id TEXT NOT NULL, created_at TEXT NOT NULL);
INSERT INTO users (id, username, pin_hash, created_at) VALUES
  ('u1', 'alice', '$2b$10$alice', '2024-05-01T10:00:00Z'),
  ('u2', 'bob', '$2b$10$bob', '2024-05-02T10:00:00Z');
INSERT INTO conversations (id, participant_a, participant_b, created_at)
  VALUES ('c1', 'u1', 'u2', '2024-05-03T10:00:00Z');
INSERT INTO messages (id, conversation_id, sender_id, content, attachment_url, attachment_type,
  created_at, updated_at) VALUES ('m1', 'c1', 'u2', 'hello', '/static/uploads/x.png', 'image',
  '2024-05-04T10:00:00Z', '2024-05-04T10:00:00Z');
INSERT INTO sessions (token, user_id, created_at) VALUES ('tok', 'u2', '2024-05-02T10:00:00Z');
)";

const std::vector<std::string> kMigrationNames = {
    "create_users",
    "create_conversations",
    "create_messages",
    "create_reactions",
    "create_sessions",
    "create_indexes",
    "create_phase2_indexes",
    "add_message_kind_and_json_render_spec",
    "create_push_subscriptions",
    "rename_users_pin_hash_to_password_hash",
    "split_users_account_id_and_username",
    "add_conversation_title",
    "add_message_attachments_json",
};

// A fixture whose database starts at version 8 instead of being opened by a store.
class OldDatabaseTest : public StoreTest {
 protected:
  void SetUp() override {
    if (GetParam() == Driver::kPostgres && postgresTestDSN().empty()) {
      GTEST_SKIP() << "NORVEL_TEST_POSTGRES_DSN is not set";
    }
    database_ = must(TestDatabase::create(GetParam()));
    execRaw(kVersion8Schema);
  }

  std::vector<std::string> recordedVersions() const {
    std::vector<std::string> versions;
    for (const auto& row : queryRaw("SELECT version FROM schema_migrations ORDER BY version")) {
      versions.push_back(*row.at(0));
    }
    return versions;
  }
};

INSTANTIATE_TEST_SUITE_P(Drivers, OldDatabaseTest,
                         ::testing::Values(Driver::kSQLite, Driver::kPostgres), DriverName());

TEST_P(StoreTest, FreshDatabaseHasTheWholeSchema) {
  const auto records = queryRaw("SELECT version, name FROM schema_migrations ORDER BY version");
  ASSERT_EQ(records.size(), kMigrationNames.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].at(0), std::to_string(i + 1));
    EXPECT_EQ(records[i].at(1), kMigrationNames[i]);
  }

  const std::pair<std::string, std::string> tables[] = {
      {"users", "id account_id password_hash created_at username"},
      {"conversations", "id participant_a participant_b created_at title"},
      {"messages",
       "id conversation_id sender_id content attachment_url attachment_type edited deleted "
       "created_at updated_at kind json_render_spec attachments_json"},
      {"reactions", "id message_id user_id emoji created_at"},
      {"sessions", "token user_id created_at"},
      {"push_subscriptions", "id user_id endpoint p256dh auth user_agent created_at updated_at"},
  };
  for (const auto& [table, expected] : tables) {
    const std::string sql =
        onPostgres() ? "SELECT column_name FROM information_schema.columns WHERE table_schema = "
                       "current_schema() AND table_name = '" +
                           table + "' ORDER BY ordinal_position"
                     : "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid";
    std::string columns;
    for (const auto& row : queryRaw(sql))
      columns += (columns.empty() ? "" : " ") + *row.at(0);
    EXPECT_EQ(columns, expected) << table;
  }

  if (onPostgres()) {
    EXPECT_EQ(queryRaw("SELECT data_type FROM information_schema.columns WHERE table_schema = "
                       "current_schema() AND table_name = 'schema_migrations' AND column_name = "
                       "'applied_at'")
                  .at(0)
                  .at(0),
              "timestamp with time zone");
  } else {
    EXPECT_EQ(queryRaw("PRAGMA journal_mode").at(0).at(0), "wal");
  }

  // Opening again applies nothing.
  const auto before = queryRaw("SELECT version, name, applied_at FROM schema_migrations");
  (void)openAnother()->close();
  const auto after = queryRaw("SELECT version, name, applied_at FROM schema_migrations");
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i].at(2), before[i].at(2));
}

TEST_P(StoreTest, SchemaRefusesInvalidRows) {
  createUser("u1", "alice");
  createUser("u2", "bob");
  startConversation("c1", "u1", "u2");
  sendText("m1", "c1", "u1", "hi", 1);
  must(store_->toggleMessageReaction(ctx_, {"r1", "m1", "u2", "👍", at(2)}));
  must(store_->updateUsername(ctx_, {"u1", "al", at(3)}));

  const std::string refused[] = {
      "INSERT INTO conversations (id, participant_a, participant_b, created_at) "
      "VALUES ('c2', 'u1', 'u1', 't')",
      "INSERT INTO conversations (id, participant_a, participant_b, created_at) "
      "VALUES ('c3', 'u1', 'u2', 't')",
      "INSERT INTO conversations (id, participant_a, participant_b, created_at) "
      "VALUES ('c4', 'u1', 'nobody', 't')",
      "INSERT INTO messages (id, conversation_id, sender_id, attachment_type, created_at, "
      "updated_at) VALUES ('m2', 'c1', 'u1', 'video', 't', 't')",
      "INSERT INTO messages (id, conversation_id, sender_id, kind, created_at, updated_at) "
      "VALUES ('m3', 'c1', 'u1', 'html', 't', 't')",
      "INSERT INTO reactions (id, message_id, user_id, emoji, created_at) "
      "VALUES ('r2', 'm1', 'u2', '👍', 't')",
      "INSERT INTO users (id, account_id, password_hash, created_at, username) "
      "VALUES ('u9', 'zed', 'h', 't', 'al')",
  };
  auto conn = rawConnection();
  for (const auto& sql : refused)
    EXPECT_FALSE(conn->exec(ctx_, sql, {})) << sql;

  // Names may be absent or empty on many users at once.
  createUser("u3", "carol");
  createUser("u4", "dave");
  must(conn->exec(ctx_, "UPDATE users SET username = '' WHERE id IN ('u3', 'u4')", {}));
  createUser("u5", "erin");
  createUser("u6", "frank");
}

TEST_P(OldDatabaseTest, MigratesInPlaceAndKeepsItsRows) {
  store_ = must(database_->open());
  EXPECT_EQ(recordedVersions().size(), 13u);

  const auto alice = must(store_->getUserByAccountID(ctx_, "alice"));
  EXPECT_EQ(alice.username, "alice");
  EXPECT_EQ(alice.passwordHash, "$2b$10$alice");
  EXPECT_EQ(must(store_->getUserBySessionToken(ctx_, "tok")).accountID, "bob");

  const auto old = must(store_->getMessageByIDForUser(ctx_, {"m1", "u1"}));
  EXPECT_EQ(old.content, "hello");
  ASSERT_EQ(old.attachments.size(), 1u);
  EXPECT_EQ(old.attachments[0].url, "/static/uploads/x.png");

  // The migrated database takes new rows of every kind.
  createUser("u3", "carol");
  EXPECT_EQ(startConversation("c2", "u3", "u1").id, "c2");
  EXPECT_EQ(must(store_->updateConversationTitle(ctx_, {"c1", "u1", "Old friends"})).title,
            "Old friends");
}

TEST_P(OldDatabaseTest, AFailingMigrationStopsTheOpenAndLeavesNoTrace) {
  execRaw("CREATE TABLE push_subscriptions (id TEXT PRIMARY KEY)");
  const auto opened = database_->open();
  ASSERT_FALSE(opened);
  EXPECT_TRUE(
      opened.error().message().starts_with("apply migration 9 (create_push_subscriptions): "))
      << opened.error().message();
  EXPECT_EQ(recordedVersions(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(queryRaw("SELECT COUNT(*) FROM users WHERE pin_hash <> ''").at(0).at(0), "2");
}

}  // namespace
}  // namespace norvel::store::testing
