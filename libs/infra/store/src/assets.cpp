#include "vessamond/store/assets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <type_traits>
#include <utility>

#include "query_rows.hpp"
#include "vessamond/base/parallel.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/store/timed.hpp"

namespace vessamond::store {
namespace detail {
namespace {

// The version list's snapshot column, whose UTF-8 is checked after the read.
constexpr const char* kSnapshotColumn = "snapshot_json";
constexpr int kSnapshotColumnIndex = 1;

// The statements of one kind, built once from its descriptor.
struct AssetSql {
  std::string list_versions;
  std::string version_owners;    // rowid, owner: from the key's index, no snapshot read
  std::string version_by_rowid;  // list_versions' columns of one row
  std::string list_assets;
  std::string get_version;
  std::string select_snapshot;
  std::string draft_upsert;
  std::string insert_version;
  std::string insert_version_or_ignore;
  std::string publish_update;
  std::string delete_versions;
  std::string delete_asset;
  std::string import_asset;
};

std::string parameters(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) out += fmt::format("{}?{}", i == first ? "" : ",", i);
  return out;
}

template <class Kind>
const AssetSql& asset_sql() {
  static const AssetSql sql = [] {
    const std::string_view table = Kind::kTablePrefix;
    const std::string_view owner = Kind::kOwnerColumn;
    const std::string_view extra = Kind::kHasOperationId ? "operation_id," : "";
    const int e = Kind::kHasOperationId ? 1 : 0;
    AssetSql s;
    // Versions named by text are read in table order and put in order in memory (by_owner_newest_first):
    // in the order of the key's index each row would be a seek of its own.
    s.list_versions =
        Kind::kHasOperationId
            ? fmt::format("SELECT {1},{2},CAST(version AS TEXT) FROM {0}_versions ORDER BY {1},version DESC", table,
                          owner, kSnapshotColumn)
            : fmt::format("SELECT {1},{2},CAST(version AS TEXT),published_at,version FROM {0}_versions", table, owner,
                          kSnapshotColumn);
    s.version_owners = fmt::format("SELECT rowid,{1} FROM {0}_versions", table, owner);
    s.version_by_rowid =
        fmt::format("SELECT {1},{2},CAST(version AS TEXT),published_at,version FROM {0}_versions WHERE rowid=?1", table,
                    owner, kSnapshotColumn);
    // In table order: the rows are put newest first in memory (newest_first), so SQLite does
    // not sort whole rows with their descriptions and drafts.
    s.list_assets = fmt::format(
        "SELECT id,{1}name,description,status,latest_version,draft_json,created_at,updated_at FROM {0}_assets", table,
        extra);
    s.select_snapshot = fmt::format("SELECT snapshot_json FROM {0}_versions WHERE {1}=?1 AND version=?2", table, owner);
    s.get_version = Kind::kHasOperationId
                        ? fmt::format(
                              "SELECT v.snapshot_json FROM {0}_versions v JOIN {0}_assets a ON a.id=v.{1} "
                              "WHERE a.operation_id=?1 AND v.version=?2",
                              table, owner)
                        : s.select_snapshot;
    s.draft_upsert = fmt::format(
        "INSERT INTO {0}_assets(id,{1}name,description,status,draft_json,created_at,updated_at) "
        "VALUES({2},'draft',?{3},?{4},?{4})\n"
        "ON CONFLICT(id) DO UPDATE SET name=excluded.name,description=excluded.description,status='draft',"
        "draft_json=excluded.draft_json,updated_at=excluded.updated_at",
        table, extra, parameters(1, 3 + e), 4 + e, 5 + e);
    s.insert_version = fmt::format(
        "INSERT INTO {0}_versions({1},version,snapshot_json,published_at) VALUES(?1,?2,?3,?4)", table, owner);
    s.insert_version_or_ignore = fmt::format(
        "INSERT OR IGNORE INTO {0}_versions({1},version,snapshot_json,published_at) VALUES(?1,?2,?3,?4)", table, owner);
    // Numbered versions: a version below the latest one leaves the latest, and its name and
    // description, in place.
    s.publish_update =
        Kind::kHasOperationId
            ? fmt::format(
                  "UPDATE {0}_assets SET name=CASE WHEN latest_version>?4 THEN name ELSE ?2 END,"
                  "description=CASE WHEN latest_version>?4 THEN description ELSE ?3 END,status='published',"
                  "latest_version=MAX(COALESCE(latest_version,?4),?4),draft_json=NULL,updated_at=?5 WHERE id=?1",
                  table)
            : fmt::format(
                  "UPDATE {0}_assets SET name=?2,description=?3,status='published',latest_version=?4,draft_json=NULL,"
                  "updated_at=?5 WHERE id=?1",
                  table);
    s.delete_versions = fmt::format("DELETE FROM {0}_versions WHERE {1}=?1", table, owner);
    s.delete_asset = fmt::format("DELETE FROM {0}_assets WHERE id=?1", table);
    s.import_asset = fmt::format(
        "INSERT INTO {0}_assets(id,{1}name,description,status,latest_version,draft_json,created_at,updated_at) "
        "VALUES({2},?{3})",
        table, extra, parameters(1, 7 + e), 7 + e);
    return s;
  }();
  return sql;
}

// Exactly "published" and "archived" are read as such; any other text is a draft.
model::AssetStatus status_from_column(std::string_view text) {
  if (text == "published") return model::AssetStatus::Published;
  if (text == "archived") return model::AssetStatus::Archived;
  return model::AssetStatus::Draft;
}

template <class Kind>
StoreResult<std::optional<typename Kind::Version>> read_latest_version(const Statement& row, int index) {
  if (row.column_is_null(index)) return std::optional<typename Kind::Version>{};
  if constexpr (Kind::kHasOperationId) {
    return std::optional<std::uint32_t>(VESSAMOND_TRY(row.column_u32(index)));
  } else {
    return std::optional<std::string>(VESSAMOND_TRY(row.column_text(index)));
  }
}

// How a listing hands out each version: decoded (the snapshot) or as the compact JSON text
// the snapshot's writer gives it, decoded and checked all the same.
template <class Kind>
using Decoded = typename Kind::Snapshot;
using Written = std::string;

template <class Listed>
using VersionMap = std::map<Uuid, std::vector<Listed>>;

// The asset of one row, its versions not yet attached. A draft that cannot be decoded is left
// out and its failure put in `draft_error`; the other columns fail the row.
template <class Kind>
StoreResult<typename Kind::Asset> read_asset_row(const Statement& row, std::optional<StoreError>& draft_error) {
  constexpr int e = Kind::kHasOperationId ? 1 : 0;
  typename Kind::Asset asset;
  const std::string_view id_text = VESSAMOND_TRY(row.column_text_view(0));
  if constexpr (Kind::kHasOperationId) asset.operation_id = VESSAMOND_TRY(row.column_text(1));
  asset.name = VESSAMOND_TRY(row.column_text(1 + e));
  asset.description = VESSAMOND_TRY(row.column_text(2 + e));
  const std::string_view status = VESSAMOND_TRY(row.column_text_view(3 + e));
  asset.latest_version = VESSAMOND_TRY(read_latest_version<Kind>(row, 4 + e));
  const std::optional<std::string_view> draft = VESSAMOND_TRY(row.column_optional_text_view(5 + e));
  asset.created_at = VESSAMOND_TRY(row.column_text(6 + e));
  asset.updated_at = VESSAMOND_TRY(row.column_text(7 + e));

  asset.id = VESSAMOND_TRY(detail::uuid_column(id_text));
  asset.status = status_from_column(status);
  if (draft) {
    auto decoded = detail::read_json_column<typename Kind::Definition>(*draft);
    if (decoded) {
      asset.draft = std::move(*decoded);
    } else {
      draft_error = std::move(decoded.error());
    }
  }
  return asset;
}

// A version row as read; its JSON is decoded into `listed` by a decode worker.
template <class Kind, class Listed>
struct VersionRow {
  StoreResult<Uuid> owner = Uuid();  // or the first failure of the row's columns
  std::string json;
  bool json_unchecked = false;  // read, its UTF-8 not yet checked
  std::string owner_text;       // for the skipped-row note of a row that could not be read
  std::string version_text;     // likewise
  // ORDER BY owner, published_at DESC, as SQLite compares them; the version (the rest of the
  // key) where they tie, as the key's index puts them.
  std::string owner_key, published_key, version_key;
  StoreResult<Listed> listed = std::unexpected(StoreError::access("not read"));
};

template <class Kind, class Listed>
VersionRow<Kind, Listed> read_version_row(const Statement& row) {
  VersionRow<Kind, Listed> out;
  out.owner = [&]() -> StoreResult<Uuid> {
    const std::string_view owner = VESSAMOND_TRY(row.column_text_view(0));
    // Checked by the decode worker, away from the statement.
    const std::string_view text = VESSAMOND_TRY(row.column_unchecked_text_view(kSnapshotColumnIndex));
    out.json.assign(text);
    out.json_unchecked = true;
    return detail::uuid_column(owner);
  }();
  out.owner_text = row.column_text(0).value_or(std::string());
  out.version_text = row.column_text(2).value_or(std::string());
  if constexpr (!Kind::kHasOperationId) {
    out.owner_key = row.column_binary_order_key(0).value_or(std::string());
    out.published_key = row.column_binary_order_key(3).value_or(std::string());
    out.version_key = row.column_binary_order_key(4).value_or(std::string());
  }
  return out;
}

// A snapshot stored under another asset's id or another version than its own (a row copied
// over by hand or by an old build) cannot be listed: it would stand twice in the catalogue.
template <class Kind, class Listed>
StoreResult<void> check_version_owner(const VersionRow<Kind, Listed>& row, const typename Kind::Snapshot& snapshot) {
  const auto& definition = Kind::definition_of(snapshot);
  const std::string version = version_text(definition.version);
  if (definition.id == *row.owner && version == row.version_text) return {};
  return std::unexpected(StoreError::invalid_id(fmt::format("版本行 {}@{} 保存的是 {}@{} 的快照", row.owner_text,
                                                            row.version_text, definition.id.to_string(), version)));
}

// The UTF-8 check comes before the owner's, as column_text_view would have made it.
// A written version takes the stored text's place (and its buffer): a long list holds each
// version once, as text, and never all of them decoded.
template <class Kind, class Listed>
void decode_version(VersionRow<Kind, Listed>& row) {
  if (row.json_unchecked && !is_valid_utf8(row.json)) {
    row.owner = std::unexpected(utf8_text_error(kSnapshotColumnIndex, kSnapshotColumn));
  }
  if (!row.owner) return;
  StoreResult<typename Kind::Snapshot> snapshot = detail::read_json_column<typename Kind::Snapshot>(row.json);
  // The stored text is done with: a long list would otherwise hold every row twice until it returns.
  if constexpr (std::is_same_v<Listed, Written>) {
    row.json.clear();
  } else {
    std::string().swap(row.json);
  }
  if (!snapshot) {
    row.listed = std::unexpected(std::move(snapshot.error()));
    return;
  }
  if (auto owned = check_version_owner(row, *snapshot); !owned) {
    row.listed = std::unexpected(std::move(owned.error()));
    return;
  }
  if constexpr (std::is_same_v<Listed, Written>) {
    json::write_json(row.json, *snapshot);
    row.listed = std::move(row.json);
  } else {
    row.listed = std::move(*snapshot);
  }
}

// Once the rows read so far carry this many bytes of JSON, they are decoded on helper threads
// while the rest are still read.
constexpr std::size_t kParallelDecodeBytes = 256 * 1024;
constexpr std::size_t kRowsPerDecodeBatch = 32;
constexpr unsigned kDecodeThreads = 2;

template <class Kind, class Listed>
struct DecodeVersion {
  void operator()(VersionRow<Kind, Listed>& row) const { decode_version(row); }
};

template <class Kind, class Listed>
using VersionRows = ProducedWork<VersionRow<Kind, Listed>, DecodeVersion<Kind, Listed>>;

// By owner, then newest first, then by version (VersionRow's keys).
struct VersionKeys {
  std::string_view owner, published, version;
  bool operator<(const VersionKeys& b) const {
    if (owner != b.owner) return owner < b.owner;
    if (published != b.published) return published > b.published;
    return version < b.version;
  }
};

template <class Kind, class Listed>
VersionKeys keys_of(const VersionRow<Kind, Listed>& row) {
  return {row.owner_key, row.published_key, row.version_key};
}

// The order in which the rows are taken: as read for numbered versions (SQL orders them),
// else by their keys. The keys are sorted apart from the rows, which are large and lie far
// apart.
template <class Kind, class Listed>
std::vector<std::size_t> version_order(VersionRows<Kind, Listed>& rows) {
  std::vector<std::size_t> order(rows.size());
  if constexpr (Kind::kHasOperationId) {
    std::iota(order.begin(), order.end(), std::size_t{0});
  } else {
    std::vector<std::pair<VersionKeys, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(keys_of(rows[i]), i);
    std::ranges::sort(keys, [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = keys[i].second;
  }
  return order;
}

// The decoded snapshots by owner, in the rows' order. A row that could not be read fails the
// list, the first in that order, or is noted in `skipped`.
template <class Kind, class Listed>
StoreResult<VersionMap<Listed>> versions_by_owner(VersionRows<Kind, Listed>& rows, SkippedRows* skipped) {
  VersionMap<Listed> versions;
  const std::vector<std::size_t> order = version_order(rows);
  for (std::size_t k = 0; k < order.size(); ++k) {
    VersionRow<Kind, Listed>& row = rows[order[k]];
    if (row.owner && row.listed) {
      // Owners come in order: the new one goes at the end, with room for its run of rows.
      auto& list = versions.try_emplace(versions.end(), *row.owner)->second;
      if (list.empty()) {
        std::size_t run = 1;
        for (; k + run < order.size(); ++run) {
          const StoreResult<Uuid>& next = rows[order[k + run]].owner;
          if (!next || *next != *row.owner) break;
        }
        list.reserve(run);
      }
      list.push_back(std::move(*row.listed));
      continue;
    }
    StoreError& error = row.owner ? row.listed.error() : row.owner.error();
    VESSAMOND_CHECK(skip_or_fail(
        skipped, {.id = std::move(row.owner_text), .version = std::move(row.version_text), .error = std::move(error)}));
  }
  return versions;
}

constexpr int kUpdatedAtColumn = 7;

// One asset row as read, with what ORDER BY updated_at DESC would compare.
template <class Kind>
struct ListedAsset {
  std::string order_key;
  StoreResult<typename Kind::Asset> asset;
  std::optional<StoreError> draft_error;  // the asset read, its draft not
  std::string id_text;                    // for the skipped-row note of a row that could not be read
};

template <class Kind>
ListedAsset<Kind> read_listed_asset(const Statement& row) {
  constexpr int e = Kind::kHasOperationId ? 1 : 0;
  ListedAsset<Kind> out{.order_key = row.column_binary_order_key(kUpdatedAtColumn + e).value_or(std::string()),
                        .asset = std::unexpected(StoreError::access("not read")),
                        .draft_error = std::nullopt,
                        .id_text = {}};
  out.asset = read_asset_row<Kind>(row, out.draft_error);
  if (!out.asset || out.draft_error) out.id_text = row.column_text(0).value_or(std::string());
  return out;
}

// Newest first, rows of one time in table order, as SQLite's stable sort puts them, each with
// its versions. A row that could not be read fails the list, the first in that order, or is
// noted in `skipped`; so is a row whose draft alone could not be read, but an asset with
// published versions then stays listed without its draft, so that they can still be opened.
template <class Kind, class Listed>
struct ListOf;
template <class Kind>
struct ListOf<Kind, Decoded<Kind>> {
  using Type = std::vector<typename Kind::Asset>;
  static void reserve(Type& list, std::size_t n) { list.reserve(n); }
  static void add(Type& list, typename Kind::Asset&& asset, std::vector<Decoded<Kind>>&& versions) {
    asset.versions = std::move(versions);
    list.push_back(std::move(asset));
  }
  static std::size_t size(const Type& list) { return list.size(); }
};
template <class Kind, class Listed>
using AssetList = typename ListOf<Kind, Listed>::Type;

template <class Kind>
std::vector<std::size_t> newest_first_order(const std::vector<ListedAsset<Kind>>& rows) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return rows[a].order_key > rows[b].order_key; });
  return order;
}

template <class Kind, class Listed>
StoreResult<AssetList<Kind, Listed>> newest_first(std::vector<ListedAsset<Kind>> rows, VersionMap<Listed> versions,
                                                  SkippedRows* skipped) {
  using List = ListOf<Kind, Listed>;
  const std::vector<std::size_t> order = newest_first_order(rows);
  typename List::Type assets;
  List::reserve(assets, rows.size());
  for (const std::size_t i : order) {
    ListedAsset<Kind>& row = rows[i];
    if (row.asset) {
      std::vector<Listed> listed;
      if (auto node = versions.extract(row.asset->id)) listed = std::move(node.mapped());
      if (row.draft_error) {
        VESSAMOND_CHECK(skip_or_fail(
            skipped, {.id = std::move(row.id_text), .version = std::nullopt, .error = std::move(*row.draft_error)}));
        if (listed.empty()) continue;
      }
      List::add(assets, std::move(*row.asset), std::move(listed));
      continue;
    }
    VESSAMOND_CHECK(skip_or_fail(
        skipped, {.id = std::move(row.id_text), .version = std::nullopt, .error = std::move(row.asset.error())}));
  }
  return assets;
}

template <class Kind, class Listed>
StoreResult<AssetList<Kind, Listed>> list_assets_as(ReadSource source, SkippedRows* skipped) {
  using Assets = AssetList<Kind, Listed>;
  auto body = [&]() -> StoreResult<Assets> {
    const AssetSql& sql = asset_sql<Kind>();
    const auto held = VESSAMOND_TRY(source.connect());
    Connection& conn = *held;
    // Its own transaction, unless the caller reads inside one (a ReadSnapshot).
    std::optional<Transaction> tx;
    if (conn.is_autocommit()) tx.emplace(VESSAMOND_TRY(conn.transaction()));
    // The version rows are decoded beside the reading of the rest; their failures still come
    // before those of the asset rows, as when each list was read and decoded in turn.
    VersionRows<Kind, Listed> version_rows(kRowsPerDecodeBatch, kDecodeThreads, kParallelDecodeBytes,
                                           DecodeVersion<Kind, Listed>{});
    {
      auto stmt = VESSAMOND_TRY(conn.prepare(sql.list_versions));
      VESSAMOND_CHECK(for_each_row(stmt, [&](const Statement& row) -> StoreResult<void> {
        VersionRow<Kind, Listed> read = read_version_row<Kind, Listed>(row);
        const std::size_t bytes = read.json.size();
        version_rows.push(std::move(read), bytes);
        return {};
      }));
    }
    std::vector<ListedAsset<Kind>> rows;
    auto asset_rows = [&]() -> StoreResult<void> {
      auto stmt = VESSAMOND_TRY(conn.prepare(sql.list_assets));
      return for_each_row(stmt, [&](const Statement& row) -> StoreResult<void> {
        rows.push_back(read_listed_asset<Kind>(row));
        return {};
      });
    }();
    version_rows.finish();
    VersionMap<Listed> versions = VESSAMOND_TRY(versions_by_owner(version_rows, skipped));
    VESSAMOND_CHECK(asset_rows);
    if (tx) VESSAMOND_CHECK(tx->commit());
    return newest_first<Kind, Listed>(std::move(rows), std::move(versions), skipped);
  };
  return timed_store_operation(Kind::kListLabel, body,
                               [](const Assets& assets) { return ListOf<Kind, Listed>::size(assets); });
}

// The streamed listing (list_cases_written): the asset rows first, and where each version row
// lies by owner (from the key's index, without its snapshot); then the versions of the listed
// assets, asset by asset in the listing's order, read a window at a time by rowid, decoded
// beside the reading and handed out with their asset once the window is done. The rows of no
// listed asset are read and decoded last, for their failures. A row's failure is noted as the
// whole listing would note it: the version rows' in their order, then the asset rows'.
constexpr std::size_t kWindowBytes = 4 * 1024 * 1024;

template <class Kind>
using WrittenSink = std::function<void(const typename Kind::Asset&, std::span<const std::string>)>;

template <class Kind>
struct NotedVersion {
  std::string owner_key, published_key, version_key;
  SkippedRow row;
};

template <class Kind>
class VersionWindow {
 public:
  using Row = VersionRow<Kind, Written>;

  // `start_weight`: the bytes read before helpers start (none once a window was full).
  explicit VersionWindow(std::size_t start_weight)
      : rows_(kRowsPerDecodeBatch, kDecodeThreads, start_weight, DecodeVersion<Kind, Written>{}) {}

  // Reads the rows at `rowids` and files them in their order; answers the bytes read.
  StoreResult<std::size_t> read(Statement& fetch, const std::vector<std::int64_t>& rowids) {
    std::vector<Row> run;
    run.reserve(rowids.size());
    for (const std::int64_t rowid : rowids) {
      VESSAMOND_CHECK(fetch.bind(1, rowid));
      if (!VESSAMOND_TRY(fetch.step())) return std::unexpected(StoreError::access("a version row went missing"));
      run.push_back(read_version_row<Kind, Written>(fetch));
      VESSAMOND_CHECK(fetch.reset());
    }
    std::ranges::sort(run, [](const Row& a, const Row& b) { return keys_of(a) < keys_of(b); });
    std::size_t bytes = 0;
    for (Row& row : run) {
      const std::size_t size = row.json.size();
      bytes += size;
      rows_.push(std::move(row), size);
    }
    return bytes;
  }

  std::size_t size() const { return rows_.size(); }
  void finish() { rows_.finish(); }

  // The decoded texts of rows [from, to); the failed ones go to `noted`.
  std::vector<std::string> take(std::size_t from, std::size_t to, std::vector<NotedVersion<Kind>>& noted) {
    std::vector<std::string> texts;
    texts.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
      Row& row = rows_[i];
      if (row.owner && row.listed) {
        texts.push_back(std::move(*row.listed));
        continue;
      }
      StoreError& error = row.owner ? row.listed.error() : row.owner.error();
      noted.push_back(
          {std::move(row.owner_key),
           std::move(row.published_key),
           std::move(row.version_key),
           {.id = std::move(row.owner_text), .version = std::move(row.version_text), .error = std::move(error)}});
    }
    return texts;
  }

 private:
  VersionRows<Kind, Written> rows_;
};

template <class Kind>
StoreResult<std::size_t> stream_written_assets(ReadSource source, const WrittenSink<Kind>& write,
                                               SkippedRows* skipped) {
  static_assert(!Kind::kHasOperationId, "numbered versions come ordered by SQL");
  auto body = [&]() -> StoreResult<std::size_t> {
    const AssetSql& sql = asset_sql<Kind>();
    const auto held = VESSAMOND_TRY(source.connect());
    Connection& conn = *held;
    std::optional<Transaction> tx;
    if (conn.is_autocommit()) tx.emplace(VESSAMOND_TRY(conn.transaction()));

    std::map<Uuid, std::vector<std::int64_t>> owned;  // rowids by the owner they name
    std::vector<std::int64_t> unowned;                // the owner unreadable
    {
      auto stmt = VESSAMOND_TRY(conn.prepare(sql.version_owners));
      VESSAMOND_CHECK(for_each_row(stmt, [&](const Statement& row) -> StoreResult<void> {
        const std::int64_t rowid = VESSAMOND_TRY(row.column_i64(0));
        std::optional<Uuid> owner;
        if (const auto text = row.column_text_view(1)) {
          if (auto id = detail::uuid_column(*text)) owner = *id;
        }
        if (owner) {
          owned[*owner].push_back(rowid);
        } else {
          unowned.push_back(rowid);
        }
        return {};
      }));
    }
    std::vector<ListedAsset<Kind>> rows;
    {
      auto stmt = VESSAMOND_TRY(conn.prepare(sql.list_assets));
      VESSAMOND_CHECK(for_each_row(stmt, [&](const Statement& row) -> StoreResult<void> {
        rows.push_back(read_listed_asset<Kind>(row));
        return {};
      }));
    }
    const std::vector<std::size_t> order = newest_first_order(rows);
    auto fetch = VESSAMOND_TRY(conn.prepare(sql.version_by_rowid));
    std::vector<NotedVersion<Kind>> noted_versions;
    std::vector<SkippedRow> noted_assets;
    std::size_t listed = 0;

    for (std::size_t next = 0; next < order.size();) {
      VersionWindow<Kind> window(next == 0 ? kParallelDecodeBytes : 0);
      std::vector<std::pair<std::size_t, std::size_t>> taken;  // an asset row, the end of its versions
      for (std::size_t bytes = 0; next < order.size() && bytes < kWindowBytes; ++next) {
        const std::size_t i = order[next];
        // The first asset listed under an id takes its versions.
        if (rows[i].asset) {
          if (auto node = owned.extract(rows[i].asset->id)) bytes += VESSAMOND_TRY(window.read(fetch, node.mapped()));
        }
        taken.emplace_back(i, window.size());
      }
      window.finish();
      std::size_t from = 0;
      for (const auto& [i, to] : taken) {
        ListedAsset<Kind>& row = rows[i];
        const std::vector<std::string> texts = window.take(from, to, noted_versions);
        from = to;
        if (!row.asset) {
          noted_assets.push_back(
              {.id = std::move(row.id_text), .version = std::nullopt, .error = std::move(row.asset.error())});
          continue;
        }
        // Freed once handed out.
        const typename Kind::Asset asset = std::move(*row.asset);
        if (row.draft_error) {
          noted_assets.push_back(
              {.id = std::move(row.id_text), .version = std::nullopt, .error = std::move(*row.draft_error)});
          if (texts.empty()) continue;
        }
        write(asset, texts);
        ++listed;
      }
    }

    // The rows of no listed asset.
    for (auto& [owner, rowids] : owned) unowned.insert(unowned.end(), rowids.begin(), rowids.end());
    for (std::size_t next = 0; next < unowned.size();) {
      VersionWindow<Kind> window(kParallelDecodeBytes);
      for (std::size_t bytes = 0; next < unowned.size() && bytes < kWindowBytes; ++next) {
        bytes += VESSAMOND_TRY(window.read(fetch, {unowned[next]}));
      }
      window.finish();
      (void)window.take(0, window.size(), noted_versions);
    }

    std::ranges::sort(noted_versions, [](const NotedVersion<Kind>& a, const NotedVersion<Kind>& b) {
      return VersionKeys{a.owner_key, a.published_key, a.version_key} <
             VersionKeys{b.owner_key, b.published_key, b.version_key};
    });
    for (NotedVersion<Kind>& noted : noted_versions) VESSAMOND_CHECK(skip_or_fail(skipped, std::move(noted.row)));
    for (SkippedRow& noted : noted_assets) VESSAMOND_CHECK(skip_or_fail(skipped, std::move(noted)));
    if (tx) VESSAMOND_CHECK(tx->commit());
    return listed;
  };
  return timed_store_operation(Kind::kListLabel, body, [](std::size_t listed) { return listed; });
}

}  // namespace

template <class Kind>
StoreResult<std::vector<typename Kind::Asset>> list_assets(ReadSource source, SkippedRows* skipped) {
  return list_assets_as<Kind, Decoded<Kind>>(source, skipped);
}

template <class Kind>
StoreResult<std::optional<typename Kind::Snapshot>> get_version(const WorkspaceStore& store, std::string_view key,
                                                                const typename Kind::Version& version) {
  std::optional<std::string> text;
  {
    auto conn = VESSAMOND_TRY(open_store_connection(store));
    auto stmt = VESSAMOND_TRY(conn.prepare(asset_sql<Kind>().get_version));
    VESSAMOND_CHECK(stmt.bind_all(key, version));
    if (VESSAMOND_TRY(stmt.step())) text = VESSAMOND_TRY(stmt.column_text(0));
  }
  if (!text) return std::optional<typename Kind::Snapshot>{};
  return std::optional<typename Kind::Snapshot>(
      VESSAMOND_TRY(detail::read_json_column<typename Kind::Snapshot>(*text)));
}

template <class Kind>
StoreResult<void> save_draft(Connection& conn, const typename Kind::Definition& definition, std::string_view now) {
  const std::string json = json::to_json(definition);
  const std::string id = definition.id.to_string();
  const std::string& sql = asset_sql<Kind>().draft_upsert;
  if constexpr (Kind::kHasOperationId) {
    VESSAMOND_CHECK(conn.execute(sql, id, definition.operation_id, definition.name, definition.description, json, now));
  } else {
    VESSAMOND_CHECK(conn.execute(sql, id, definition.name, definition.description, json, now));
  }
  return {};
}

namespace {

// The version row of a snapshot, written unless (owner, version) is stored already.
template <class Kind>
struct VersionInsert {
  std::string id;
  std::string json;
  bool inserted = false;
};

template <class Kind>
StoreResult<VersionInsert<Kind>> insert_version_or_ignore(Connection& conn, const typename Kind::Snapshot& snapshot) {
  const auto& definition = Kind::definition_of(snapshot);
  VersionInsert<Kind> insert{.id = definition.id.to_string(), .json = json::to_json(snapshot)};
  insert.inserted = VESSAMOND_TRY(conn.execute(asset_sql<Kind>().insert_version_or_ignore, insert.id,
                                               definition.version, insert.json, snapshot.published_at)) != 0;
  return insert;
}

}  // namespace

template <class Kind>
StoreResult<void> publish(Connection& conn, const typename Kind::Snapshot& snapshot) {
  const auto& definition = Kind::definition_of(snapshot);
  const auto insert = VESSAMOND_TRY(insert_version_or_ignore<Kind>(conn, snapshot));
  if (!insert.inserted) {
    return std::unexpected(StoreError::immutable_version(insert.id, version_text(definition.version)));
  }
  VESSAMOND_CHECK(conn.execute(asset_sql<Kind>().publish_update, insert.id, definition.name, definition.description,
                               definition.version, snapshot.published_at));
  return {};
}

template <class Kind>
StoreResult<void> delete_rows(Connection& conn, std::span<const Uuid> ids) {
  const AssetSql& sql = asset_sql<Kind>();
  for (const Uuid& id : ids) {
    const std::string text = id.to_string();
    VESSAMOND_CHECK(conn.execute(sql.delete_versions, text));
    VESSAMOND_CHECK(conn.execute(sql.delete_asset, text));
  }
  return {};
}

template <class Kind>
StoreResult<void> insert_imported_asset(Connection& conn, const typename Kind::Asset& asset, std::string_view now) {
  const AssetSql& sql = asset_sql<Kind>();
  const std::string id = asset.id.to_string();
  const std::string_view status = model::asset_status_name(asset.status);
  std::optional<std::string> draft;
  if (asset.draft) draft = json::to_json(*asset.draft);
  if constexpr (Kind::kHasOperationId) {
    VESSAMOND_CHECK(conn.execute(sql.import_asset, id, asset.operation_id, asset.name, asset.description, status,
                                 asset.latest_version, draft, now));
  } else {
    VESSAMOND_CHECK(
        conn.execute(sql.import_asset, id, asset.name, asset.description, status, asset.latest_version, draft, now));
  }
  for (const auto& snapshot : asset.versions) {
    const std::string json = json::to_json(snapshot);
    VESSAMOND_CHECK(
        conn.execute(sql.insert_version, id, Kind::definition_of(snapshot).version, json, snapshot.published_at));
  }
  return {};
}

template <class Kind>
StoreResult<void> insert_version_idempotent(Connection& conn, const typename Kind::Snapshot& snapshot) {
  const auto& definition = Kind::definition_of(snapshot);
  const auto insert = VESSAMOND_TRY(insert_version_or_ignore<Kind>(conn, snapshot));
  if (insert.inserted) return {};
  auto stmt = VESSAMOND_TRY(conn.prepare(asset_sql<Kind>().select_snapshot));
  VESSAMOND_CHECK(stmt.bind_all(insert.id, definition.version));
  const bool found = VESSAMOND_TRY(stmt.step());
  if (found && VESSAMOND_TRY(stmt.column_text(0)) == insert.json) return {};
  return std::unexpected(StoreError::immutable_version(insert.id, version_text(definition.version)));
}

#define VESSAMOND_STORE_ASSET_KIND(Kind)                                                                         \
  template StoreResult<std::vector<Kind::Asset>> list_assets<Kind>(ReadSource, SkippedRows*);                    \
  template StoreResult<std::optional<Kind::Snapshot>> get_version<Kind>(const WorkspaceStore&, std::string_view, \
                                                                        const Kind::Version&);                   \
  template StoreResult<void> save_draft<Kind>(Connection&, const Kind::Definition&, std::string_view);           \
  template StoreResult<void> publish<Kind>(Connection&, const Kind::Snapshot&);                                  \
  template StoreResult<void> delete_rows<Kind>(Connection&, std::span<const Uuid>);                              \
  template StoreResult<void> insert_imported_asset<Kind>(Connection&, const Kind::Asset&, std::string_view);     \
  template StoreResult<void> insert_version_idempotent<Kind>(Connection&, const Kind::Snapshot&);

VESSAMOND_STORE_ASSET_KIND(CaseKind)
VESSAMOND_STORE_ASSET_KIND(ScenarioKind)
VESSAMOND_STORE_ASSET_KIND(ProjectBaselineKind)
VESSAMOND_STORE_ASSET_KIND(CustomOperationKind)
#undef VESSAMOND_STORE_ASSET_KIND

}  // namespace detail

namespace {

using namespace detail;

template <class Kind>
StoreResult<void> save_draft_per_call(const WorkspaceStore& store, const typename Kind::Definition& definition,
                                      std::string_view now, const ExpectedFactsRevision& expected) {
  return write_at_facts_revision(store, expected,
                                 [&](Connection& conn) { return save_draft<Kind>(conn, definition, now); });
}

template <class Kind>
StoreResult<void> publish_per_call(const WorkspaceStore& store, const typename Kind::Snapshot& snapshot,
                                   const ExpectedFactsRevision& expected) {
  return write_at_facts_revision(store, expected, [&](Connection& conn) { return publish<Kind>(conn, snapshot); });
}

template <class Kind>
StoreResult<void> delete_per_call(const WorkspaceStore& store, std::span<const Uuid> ids,
                                  const ExpectedFactsRevision& expected = std::nullopt) {
  return write_at_facts_revision(store, expected, [&](Connection& conn) { return delete_rows<Kind>(conn, ids); });
}

}  // namespace

StoreResult<std::vector<model::CaseAsset>> list_cases(ReadSource source, SkippedRows* skipped) {
  return list_assets<CaseKind>(source, skipped);
}
StoreResult<std::size_t> list_cases_written(ReadSource source, const WrittenCaseSink& write, SkippedRows* skipped) {
  return stream_written_assets<CaseKind>(source, write, skipped);
}
StoreResult<std::vector<model::ScenarioAsset>> list_scenarios(ReadSource source, SkippedRows* skipped) {
  return list_assets<ScenarioKind>(source, skipped);
}
StoreResult<std::vector<model::CustomOperationAsset>> list_custom_operations(ReadSource source, SkippedRows* skipped) {
  return list_assets<CustomOperationKind>(source, skipped);
}
StoreResult<std::vector<model::ProjectBaselineAsset>> list_project_baselines(ReadSource source, SkippedRows* skipped) {
  return list_assets<ProjectBaselineKind>(source, skipped);
}

StoreResult<bool> case_exists(const WorkspaceStore& store, const Uuid& case_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto stmt = VESSAMOND_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM case_assets WHERE id=?1)"));
  VESSAMOND_CHECK(stmt.bind(1, case_id.to_string()));
  if (!VESSAMOND_TRY(stmt.step())) return std::unexpected(StoreError::access("EXISTS returned no row"));
  return VESSAMOND_TRY(stmt.column_i64(0)) != 0;
}

StoreResult<std::optional<std::string>> find_custom_operation_identifier(const WorkspaceStore& store,
                                                                         const Uuid& asset_id) {
  auto conn = VESSAMOND_TRY(open_store_connection(store));
  auto stmt = VESSAMOND_TRY(conn.prepare("SELECT operation_id FROM custom_operation_assets WHERE id=?1"));
  VESSAMOND_CHECK(stmt.bind(1, asset_id.to_string()));
  if (!VESSAMOND_TRY(stmt.step())) return std::optional<std::string>();
  return std::optional<std::string>(VESSAMOND_TRY(stmt.column_text(0)));
}

StoreResult<std::optional<model::PublishedCaseSnapshot>> get_case_version(const WorkspaceStore& store,
                                                                          const Uuid& case_id,
                                                                          std::string_view version) {
  return get_version<CaseKind>(store, case_id.to_string(), std::string(version));
}
StoreResult<std::optional<model::PublishedScenarioSnapshot>> get_scenario_version(const WorkspaceStore& store,
                                                                                  const Uuid& scenario_id,
                                                                                  std::string_view version) {
  return get_version<ScenarioKind>(store, scenario_id.to_string(), std::string(version));
}
StoreResult<std::optional<model::PublishedProjectBaselineSnapshot>> get_project_baseline_version(
    const WorkspaceStore& store, const Uuid& baseline_id, std::string_view version) {
  return get_version<ProjectBaselineKind>(store, baseline_id.to_string(), std::string(version));
}
StoreResult<std::optional<model::PublishedCustomOperationSnapshot>> get_custom_operation_version(
    const WorkspaceStore& store, std::string_view operation_id, std::uint32_t version) {
  return get_version<CustomOperationKind>(store, operation_id, version);
}

StoreResult<void> save_case_draft(const WorkspaceStore& store, const model::CaseDefinition& definition,
                                  std::string_view now, const ExpectedFactsRevision& expected_facts_revision) {
  return save_draft_per_call<CaseKind>(store, definition, now, expected_facts_revision);
}
StoreResult<void> save_scenario_draft(const WorkspaceStore& store, const model::ScenarioDefinition& definition,
                                      std::string_view now, const ExpectedFactsRevision& expected_facts_revision) {
  return save_draft_per_call<ScenarioKind>(store, definition, now, expected_facts_revision);
}
StoreResult<void> save_custom_operation_draft(const WorkspaceStore& store,
                                              const model::CustomOperationDefinition& definition, std::string_view now,
                                              const ExpectedFactsRevision& expected_facts_revision) {
  return save_draft_per_call<CustomOperationKind>(store, definition, now, expected_facts_revision);
}
StoreResult<void> save_project_baseline_draft(const WorkspaceStore& store,
                                              const model::ProjectBaselineDefinition& definition, std::string_view now,
                                              const ExpectedFactsRevision& expected_facts_revision) {
  return save_draft_per_call<ProjectBaselineKind>(store, definition, now, expected_facts_revision);
}

StoreResult<void> publish_case_version(const WorkspaceStore& store, const model::PublishedCaseSnapshot& snapshot,
                                       const ExpectedFactsRevision& expected_facts_revision) {
  const auto held = VESSAMOND_TRY(enter_library_write(store, expected_facts_revision));
  auto guard = VESSAMOND_TRY(lock_write_connection(store));
  auto tx = VESSAMOND_TRY(guard.transaction());
  VESSAMOND_CHECK(check_facts_revision(guard.connection(), expected_facts_revision));
  VESSAMOND_CHECK(publish<CaseKind>(guard.connection(), snapshot));
  return tx.commit();
}
StoreResult<void> publish_scenario_version(const WorkspaceStore& store,
                                           const model::PublishedScenarioSnapshot& snapshot,
                                           const ExpectedFactsRevision& expected_facts_revision) {
  return publish_per_call<ScenarioKind>(store, snapshot, expected_facts_revision);
}
StoreResult<void> publish_custom_operation_version(const WorkspaceStore& store,
                                                   const model::PublishedCustomOperationSnapshot& snapshot,
                                                   const ExpectedFactsRevision& expected_facts_revision) {
  return publish_per_call<CustomOperationKind>(store, snapshot, expected_facts_revision);
}
StoreResult<void> publish_project_baseline_version(const WorkspaceStore& store,
                                                   const model::PublishedProjectBaselineSnapshot& snapshot,
                                                   const ExpectedFactsRevision& expected_facts_revision) {
  return publish_per_call<ProjectBaselineKind>(store, snapshot, expected_facts_revision);
}

StoreResult<void> delete_case(const WorkspaceStore& store, const Uuid& case_id) {
  return delete_case_rows(store, std::span<const Uuid>(&case_id, 1));
}
StoreResult<void> delete_case_rows(const WorkspaceStore& store, std::span<const Uuid> case_ids) {
  return delete_per_call<CaseKind>(store, case_ids);
}
StoreResult<void> delete_scenario(const WorkspaceStore& store, const Uuid& scenario_id) {
  return delete_per_call<ScenarioKind>(store, std::span<const Uuid>(&scenario_id, 1));
}
StoreResult<void> delete_custom_operation_rows(const WorkspaceStore& store, const Uuid& asset_id,
                                               const ExpectedFactsRevision& expected_facts_revision) {
  return delete_per_call<CustomOperationKind>(store, std::span<const Uuid>(&asset_id, 1), expected_facts_revision);
}
StoreResult<void> delete_project_baseline(const WorkspaceStore& store, const Uuid& baseline_id) {
  return delete_per_call<ProjectBaselineKind>(store, std::span<const Uuid>(&baseline_id, 1));
}

}  // namespace vessamond::store
