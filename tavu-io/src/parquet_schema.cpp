/*
 * Turns the flat element list of a Parquet footer into a plan that tells where each profile column
 * lies. plan_columns first has build_schema fold the list into a tree, then walks the root's
 * children with a running leaf position and matches them by name against kProfileColumns.
 * plan_leaf checks a matching leaf's type and records its position, path and levels. A schema that
 * breaks a rule ends in decode_fail, and the code after each check relies on that call not
 * returning.
 */
#include "parquet_schema.hpp"

#include <utility>

#include "parquet_encoding.hpp"

namespace tavu_io::detail {

using namespace parquet;

std::string column_name(ProfileColumn column) {
  const ColumnLayout& described = kProfileColumns[column];
  return described.member.empty()
             ? std::string(described.column)
             : std::string(described.column) + "." + std::string(described.member);
}

namespace {

// The schema as a tree: the element's index and its children's nodes.
struct SchemaNode {
  // An index into the flat schema vector. The tree holds no pointers to elements, so the vector
  // has to be passed along with the nodes.
  std::size_t element = 0;
  std::vector<SchemaNode> children;
};

// The list is in preorder, each group followed by its children's subtrees. `next` is one cursor
// shared by the whole recursion: a node takes the element there and each child continues where the
// one before it stopped. Child counts 2, 0, 1, 0 give a root with a leaf and a group holding one
// leaf, and `next` ends at 4.
SchemaNode build_schema(const std::vector<SchemaElement>& schema, std::size_t& next,
                        unsigned depth) {
  // The root has depth 0, so depth 32 still passes. The limit bounds the recursion here and in
  // count_leaves.
  if (depth > 32) decode_fail("the schema is nested more than 32 levels deep");
  if (next >= schema.size()) decode_fail("the schema lists fewer elements than its groups hold");
  SchemaNode node{next++, {}};
  const std::int32_t children = schema[node.element].num_children;
  if (children < 0) decode_fail("a schema group with a negative number of children");
  // Each child takes at least one element, so a count above what is left cannot be true. Checking
  // it first keeps reserve below from allocating for a made-up count: with 10 elements and `next`
  // at 3, at most 7 children pass.
  if (static_cast<std::size_t>(children) > schema.size() - next) {
    decode_fail("the schema lists fewer elements than its groups hold");
  }
  node.children.reserve(static_cast<std::size_t>(children));
  for (std::int32_t child = 0; child < children; ++child)
    node.children.push_back(build_schema(schema, next, depth + 1));
  return node;
}

// A childless element without a physical type is neither a group with content nor a column; it
// counts as no leaf and plan_leaf refuses it.
bool is_leaf(const SchemaElement& element) {
  return element.num_children == 0 && element.type.has_value();
}

std::size_t count_leaves(const std::vector<SchemaElement>& schema, const SchemaNode& node) {
  if (node.children.empty()) return is_leaf(schema[node.element]) ? 1 : 0;
  std::size_t leaves = 0;
  for (const SchemaNode& child : node.children)
    leaves += count_leaves(schema, child);
  return leaves;
}

// An element that states no repetition is taken as required, so it adds no definition level.
std::int32_t repetition_of(const SchemaElement& element) {
  return element.repetition.value_or(kRequired);
}

// Fills `plan` with the leaf `node` (at leaf position `leaf`) for `field`, `definition` being the
// definition level of its parent.
void plan_leaf(const std::vector<SchemaElement>& schema, const SchemaNode& node,
               ProfileColumn field, std::size_t leaf, std::uint32_t definition,
               std::uint32_t repetition, std::vector<std::string> path, ColumnPlan& plan) {
  const SchemaElement& element = schema[node.element];
  const std::string name = column_name(field);
  if (!is_leaf(element)) decode_fail("the column \"" + name + "\" is not a column of values");
  const std::int32_t repeated = repetition_of(element);
  if (repeated == kRepeated) decode_fail("the column \"" + name + "\" is repeated");
  const ColumnRole role = kProfileColumns[field].role;
  const std::int32_t type = *element.type;
  // Integer columns take either width; every other role must be BYTE_ARRAY. Dereferencing the type
  // above is sound because is_leaf has already required it.
  if (role == ColumnRole::Integer ? type != kInt32 && type != kInt64 : type != kByteArray) {
    decode_fail("the column \"" + name + "\" holds " +
                (type == kInt32       ? std::string("INT32")
                 : type == kInt64     ? "INT64"
                 : type == kByteArray ? "BYTE_ARRAY"
                                      : "type " + std::to_string(type)) +
                " values; it should hold " +
                (role == ColumnRole::Integer ? "integers (INT32 or INT64)" : "texts (BYTE_ARRAY)"));
  }
  plan.present = true;
  plan.leaf = leaf;
  plan.path = std::move(path);
  plan.type = type;
  // Either annotation, the converted type or the logical one, can mark the integers unsigned. With
  // neither they count as signed; -1 stands for a missing converted type.
  const std::int32_t converted = element.converted_type.value_or(-1);
  plan.is_signed = !(converted == kUint32 || converted == kUint64 ||
                     (element.logical_kind == kLogicalInteger && !element.is_signed));
  // An optional leaf adds one level for its own null. With an optional list, an optional entry
  // group and an optional member, the member's parent is at 1 + 1 + 1 = 3 and its value is there
  // at 4; with all three required it is there at 1.
  plan.max_definition = definition + (repeated == kOptional ? 1 : 0);
  plan.max_repetition = repetition;
}

}  // namespace

ColumnPlans plan_columns(const std::vector<SchemaElement>& schema, std::size_t& leaf_count) {
  if (schema.empty()) decode_fail("the file has no schema");
  std::size_t next = 0;
  const SchemaNode root = build_schema(schema, next, 0);
  // Elements left over after the root's subtree belong to no group, so the list and its child
  // counts disagree.
  if (next != schema.size()) decode_fail("the schema lists more elements than its groups hold");
  ColumnPlans plan;
  std::size_t leaf = 0;
  for (const SchemaNode& top : root.children) {
    const SchemaElement& element = schema[top.element];
    const std::size_t first_leaf = leaf;
    // The position moves on before matching, so a column the profile does not know is skipped yet
    // still counts its leaves. Otherwise the columns after it would point at the wrong chunks.
    leaf += count_leaves(schema, top);
    // The loop goes on after a match because the members of a list share one column name:
    // "metadata" matches both its name and its value field, each planned on its own pass.
    for (std::size_t field = 0; field < kColumnCount; ++field) {
      const ColumnLayout& described = kProfileColumns[field];
      if (described.column != element.name) continue;
      if (plan[field].present) decode_fail("the column \"" + element.name + "\" is given twice");
      if (described.member.empty()) {
        plan_leaf(schema, top, static_cast<ProfileColumn>(field), first_leaf, 0, 0, {element.name},
                  plan[field]);
        continue;
      }
      // A list: LIST group (required or optional) > repeated group > entry group > members.
      const auto not_list = [&] {
        decode_fail("the column \"" + element.name +
                    "\" is not a list of entries in the three-level " +
                    "LIST layout (a group of a repeated group of a group of " +
                    (element.name == "metadata" ? "name and value" : "kind, start and end") + ")");
      };
      // Only the shape of the groups and their repetition are checked, not the names of the two
      // inner groups; those names go into the path as the file gives them.
      if (top.children.size() != 1 || repetition_of(element) == kRepeated) not_list();
      const SchemaNode& repeated = top.children.front();
      if (repetition_of(schema[repeated.element]) != kRepeated || repeated.children.size() != 1)
        not_list();
      const SchemaNode& entry = repeated.children.front();
      const SchemaElement& entry_element = schema[entry.element];
      if (entry.children.empty() || repetition_of(entry_element) == kRepeated) not_list();
      // An optional list takes one level for a null list, and the repeated group always takes one
      // more. So an entry is there from level 1 in a required list and from level 2 in an optional
      // one.
      const std::uint32_t outer = repetition_of(element) == kOptional ? 1 : 0;
      const std::uint32_t entry_definition = outer + 1;
      const std::uint32_t member_definition =
          entry_definition + (repetition_of(entry_element) == kOptional ? 1 : 0);
      std::size_t member_leaf = first_leaf;
      bool found = false;
      // Members the profile does not know are passed over, but their leaves are counted so that
      // member_leaf stays right for those after them.
      for (const SchemaNode& member : entry.children) {
        const SchemaElement& member_element = schema[member.element];
        if (member_element.name == described.member) {
          plan_leaf(schema, member, static_cast<ProfileColumn>(field), member_leaf,
                    member_definition, 1,
                    {element.name, schema[repeated.element].name, entry_element.name,
                     member_element.name},
                    plan[field]);
          // plan_leaf does not set this level, so flat columns keep it at 0.
          plan[field].entry_definition = entry_definition;
          found = true;
        }
        member_leaf += count_leaves(schema, member);
      }
      if (!found) not_list();
    }
  }
  leaf_count = leaf;
  // These five columns must be there. The other flat columns and both lists may be missing, and
  // their plans then keep `present` false.
  for (const ProfileColumn field : {kTile, kPhysicalTile, kStart, kEnd, kKind}) {
    if (!plan[field].present) {
      decode_fail("not a profile file: the column \"" + column_name(field) + "\" is missing");
    }
  }
  for (const auto& [first, second] :
       {std::pair{kMetadataName, kMetadataValue}, std::pair{kActivityKind, kActivityStart},
        std::pair{kActivityKind, kActivityEnd}}) {
    if (plan[first].present != plan[second].present) {
      decode_fail("the column \"" + std::string(kProfileColumns[first].column) +
                  "\" lacks the member \"" +
                  std::string(plan[first].present ? kProfileColumns[second].member
                                                  : kProfileColumns[first].member) +
                  "\"");
    }
  }
  return plan;
}

}  // namespace tavu_io::detail
