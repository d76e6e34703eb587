/*
 * Decodes a footer or a page header by walking nested Thrift structs with one ThriftReader that
 * moves forward through the bytes. read_struct hands its callback a field's id and type, and the
 * callback stores the value or skips it. Either way it must consume exactly that field, or the
 * following ones are read from the wrong place. Values are stored as found, and omitted fields
 * keep the defaults of their structs, so range checks fall to callers such as read_layout.
 */
#include "parquet_metadata.hpp"

namespace tavu_io::detail::parquet {
namespace {

using T = ThriftType;

// The logical type is a union, so the id of the field that is set is itself the kind. It is
// recorded even when the body is skipped: a string type gives logical_kind 1 and nothing more.
void read_logical_type(ThriftReader& in, SchemaElement& element) {
  in.read_struct([&](std::int64_t id, T type) {
    element.logical_kind = static_cast<std::int32_t>(id);
    if (id != kLogicalInteger || type != T::Struct) {
      in.skip(type);
      return;
    }
    in.read_struct([&](std::int64_t field, T field_type) {
      if (field == 1) {
        element.bit_width = static_cast<std::int32_t>(in.read_integer(field_type));
      } else if (field == 2) {
        element.is_signed = in.read_bool(field_type);
      } else {
        in.skip(field_type);
      }
    });
  });
}

SchemaElement read_schema_element(ThriftReader& in) {
  SchemaElement element;
  in.read_struct([&](std::int64_t id, T type) {
    switch (id) {
      case 1:
        element.type = in.read_i32(type);
        break;
      case 3:
        element.repetition = in.read_i32(type);
        break;
      case 4:
        element.name = std::string(in.read_binary(type));
        break;
      case 5:
        element.num_children = in.read_i32(type);
        break;
      case 6:
        element.converted_type = in.read_i32(type);
        break;
      case 10:
        if (type != T::Struct) {
          in.skip(type);
        } else {
          read_logical_type(in, element);
        }
        break;
      default:
        in.skip(type);
    }
  });
  return element;
}

// Omitted numbers stay -1, which check_chunk and chunk_extent refuse for num_values,
// total_compressed_size and data_page_offset.
ColumnMetaData read_column_metadata(ThriftReader& in) {
  ColumnMetaData meta;
  in.read_struct([&](std::int64_t id, T type) {
    switch (id) {
      case 1:
        meta.type = in.read_i32(type);
        break;
      case 3:
        if (type != T::List) {
          in.skip(type);
          break;
        }
        // The names keep the file's order, because check_chunk compares the whole path with the
        // planned column's.
        in.read_list([&](T element) { meta.path.emplace_back(in.read_binary(element)); });
        break;
      case 4:
        meta.codec = in.read_i32(type);
        break;
      case 5:
        meta.num_values = in.read_integer(type);
        break;
      case 6:
        meta.total_uncompressed_size = in.read_integer(type);
        break;
      case 7:
        meta.total_compressed_size = in.read_integer(type);
        break;
      case 9:
        meta.data_page_offset = in.read_integer(type);
        break;
      case 11:
        meta.dictionary_page_offset = in.read_integer(type);
        break;
      // Only field 3 of these statistics is kept. A count's index is its level, so order must be
      // preserved: 2, 5, 1 means two entries at level 0, five at level 1 and one at level 2.
      case 16:
        if (type != T::Struct) {
          in.skip(type);
          break;
        }
        in.read_struct([&](std::int64_t field, T field_type) {
          if (field != 3 || field_type != T::List) {
            in.skip(field_type);
            return;
          }
          in.read_list(
              [&](T element) { meta.definition_histogram.push_back(in.read_integer(element)); });
        });
        break;
      default:
        in.skip(type);
    }
  });
  return meta;
}

// meta stays empty when field 3 is absent or is no struct, which check_chunk reports.
ColumnChunk read_column_chunk(ThriftReader& in) {
  ColumnChunk chunk;
  in.read_struct([&](std::int64_t id, T type) {
    // The mere presence of a file path marks the chunk as external, so its text is skipped.
    if (id == 1) {
      in.skip(type);
      chunk.external = true;
    } else if (id == 3 && type == T::Struct) {
      chunk.meta = read_column_metadata(in);
    } else {
      in.skip(type);
    }
  });
  return chunk;
}

RowGroup read_row_group(ThriftReader& in) {
  RowGroup group;
  in.read_struct([&](std::int64_t id, T type) {
    if (id == 1 && type == T::List) {
      in.read_list([&](T element) {
        if (element != T::Struct) {
          in.skip(element);
          return;
        }
        // Chunks must stay in file order, as read_layout finds a column by its leaf number. An
        // element skipped above leaves the group short, which shows when its size is compared with
        // the schema's leaves.
        group.columns.push_back(read_column_chunk(in));
      });
    } else if (id == 3) {
      group.num_rows = in.read_integer(type);
    } else {
      in.skip(type);
    }
  });
  return group;
}

// Runs read once for each struct in a list. read gets no arguments: it must itself consume exactly
// one struct from the same reader, which the callers capture.
template <class Read>
void read_struct_list(ThriftReader& in, T type, Read&& read) {
  if (type != T::List) {
    in.skip(type);
    return;
  }
  in.read_list([&](T element) {
    if (element != T::Struct) {
      in.skip(element);
      return;
    }
    read();
  });
}

}  // namespace

FileMetaData decode_file_metadata(std::string_view bytes) {
  ThriftReader in(bytes);
  FileMetaData file;
  in.read_struct([&](std::int64_t id, T type) {
    switch (id) {
      case 2:
        // The schema tree is stored flat, each parent before its children, so the order of the
        // elements carries the tree together with num_children.
        read_struct_list(in, type, [&] { file.schema.push_back(read_schema_element(in)); });
        break;
      case 3:
        file.num_rows = in.read_integer(type);
        break;
      case 4:
        read_struct_list(in, type, [&] { file.row_groups.push_back(read_row_group(in)); });
        break;
      case 5:
        read_struct_list(in, type, [&] {
          // A pair with no value keeps an empty string. Repeated names are all kept, which lets
          // read_profile_keys detect duplicates.
          std::pair<std::string, std::string> entry;
          in.read_struct([&](std::int64_t field, T field_type) {
            if (field == 1) {
              entry.first = std::string(in.read_binary(field_type));
            } else if (field == 2) {
              entry.second = std::string(in.read_binary(field_type));
            } else {
              in.skip(field_type);
            }
          });
          file.key_values.push_back(std::move(entry));
        });
        break;
      case 8:
        // The field's presence is enough; read_footer refuses the file on this flag.
        file.encrypted = true;
        in.skip(type);
        break;
      default:
        in.skip(type);
    }
  });
  return file;
}

// bytes may run on past the header, since parsing stops where the outer struct ends. The three
// lambdas fill the same flat PageHeader, so num_values and encoding serve data and dictionary
// pages alike. page.type is not compared with the kind of struct found. If decoding throws, size
// is left unchanged.
PageHeader decode_page_header(std::string_view bytes, std::size_t& size) {
  ThriftReader in(bytes);
  PageHeader page;
  const auto data_page = [&] {
    in.read_struct([&](std::int64_t id, T type) {
      switch (id) {
        case 1:
          page.num_values = in.read_i32(type);
          break;
        case 2:
          page.encoding = in.read_i32(type);
          break;
        case 3:
          page.definition_encoding = in.read_i32(type);
          break;
        case 4:
          page.repetition_encoding = in.read_i32(type);
          break;
        default:
          in.skip(type);
      }
    });
  };
  const auto dictionary_page = [&] {
    in.read_struct([&](std::int64_t id, T type) {
      if (id == 1) {
        page.num_values = in.read_i32(type);
      } else if (id == 2) {
        page.encoding = in.read_i32(type);
      } else {
        in.skip(type);
      }
    });
  };
  // Version 2 numbers its fields differently: the encoding is field 4 here but field 2 in the
  // other two. It gives the byte lengths of the levels in place of their encodings, and an omitted
  // field 7 leaves values_compressed true.
  const auto data_page_v2 = [&] {
    in.read_struct([&](std::int64_t id, T type) {
      switch (id) {
        case 1:
          page.num_values = in.read_i32(type);
          break;
        case 2:
          page.num_nulls = in.read_i32(type);
          break;
        case 3:
          page.num_rows = in.read_i32(type);
          break;
        case 4:
          page.encoding = in.read_i32(type);
          break;
        case 5:
          page.definition_bytes = in.read_i32(type);
          break;
        case 6:
          page.repetition_bytes = in.read_i32(type);
          break;
        case 7:
          page.values_compressed = in.read_bool(type);
          break;
        default:
          in.skip(type);
      }
    });
  };
  in.read_struct([&](std::int64_t id, T type) {
    switch (id) {
      case 1:
        page.type = in.read_i32(type);
        break;
      case 2:
        page.uncompressed_size = in.read_i32(type);
        break;
      case 3:
        page.compressed_size = in.read_i32(type);
        break;
      case 5:
        if (type == T::Struct) {
          data_page();
        } else {
          in.skip(type);
        }
        break;
      case 7:
        if (type == T::Struct) {
          dictionary_page();
        } else {
          in.skip(type);
        }
        break;
      case 8:
        if (type == T::Struct) {
          data_page_v2();
        } else {
          in.skip(type);
        }
        break;
      default:
        in.skip(type);
    }
  });
  // Taken only after the whole struct is read, when the position equals the header's length.
  size = in.position();
  return page;
}

}  // namespace tavu_io::detail::parquet
