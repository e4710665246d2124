/*
 * Builds the update leaves that network kinds share. Each is a utils::Leaf whose call returns
 * google.protobuf.Empty and whose texts come from the caller's UpdateTexts. Form gives the common
 * base: the use, an --id flag, refused positional arguments and the NetworksClient method.
 * ValueForm adds one uint32 flag named after the leaf, with a printer of value and network id. The
 * VLAN and VTEP forms add --add and --remove lists and print the same success text with 0 as the
 * value.
 */
#include "internal/handler/cli/networks/blocks/update.h"

#include <google/protobuf/empty.pb.h>

#include "internal/common/utils/cli_values.h"
#include "internal/handler/cli/utils/leaf.h"
#include "internal/handler/cli/utils/values.h"
#include "networks/network.pb.h"
#include "pkg/protobuf/client/networks_client.h"

namespace corvane::handler::cli::networks::blocks {
namespace {

using protobuf::client::NetworksClient;
using protobuf::client::NewNetworksClient;
using utils::FlagKind;
using utils::Input;
using Empty = google::protobuf::Empty;

template <typename Req>
utils::Leaf<Req, Empty> Form(const std::string& use, const UpdateTexts& t,
                             grpc::Status (NetworksClient::*method)(grpc::ClientContext*, const Req&, Empty*)) {
  return utils::Leaf<Req, Empty>{
      .use = use,
      .short_help = t.short_help,
      .example = t.example,
      .flags = {{"id", "", FlagKind::kString, "", t.id_help, true}},
      .refuse_args = true,
      .method = utils::Method(&NewNetworksClient, method),
      .failure = utils::Fails(t.failure),
  };
}

template <typename Req>
command::CommandPtr ValueForm(const std::string& flag, const UpdateTexts& t,
                              grpc::Status (NetworksClient::*method)(grpc::ClientContext*, const Req&, Empty*),
                              void (Req::*set)(uint32_t)) {
  auto leaf = Form<Req>(flag, t, method);
  // The flag has the leaf's own name, so "mtu" takes --mtu and "vni" takes --vni.
  leaf.flags.push_back({flag, "", FlagKind::kUint32, "0", t.value_help, true});
  leaf.request = [flag, set](const Input& in) {
    Req r;
    // The network uuid comes from utils::CanonicalID on the input, as in the list forms.
    r.set_network_uuid(utils::CanonicalID(in));
    (r.*set)(static_cast<uint32_t>(in.Uint(flag)));
    return r;
  };
  // Copied out of t, so the printer holds its own text and does not depend on the UpdateTexts
  // object outliving this call.
  std::string success = t.success;
  leaf.print = [flag, success](std::ostream& out, const Input& in, const Req& r, const Empty&) {
    // The success format gets the flag's value first and the network uuid second.
    out << fmt::format(fmt::runtime(success), in.Uint(flag), r.network_uuid()) << "\n";
  };
  return utils::Object(std::move(leaf));
}

template <typename Req>
void PrintListForm(utils::Leaf<Req, Empty>& leaf, const UpdateTexts& t) {
  std::string success = t.success;
  leaf.print = [success](std::ostream& out, const Input&, const Req& r, const Empty&) {
    // The list forms pass 0 where the value forms pass the flag's value, so one success format
    // shape serves both.
    out << fmt::format(fmt::runtime(success), 0, r.network_uuid()) << "\n";
  };
}

}  // namespace

command::CommandPtr UpdateMTU(const UpdateTexts& t) {
  return ValueForm<::network::UpdateMTU>("mtu", t, &NetworksClient::UpdateMTU, &::network::UpdateMTU::set_mtu);
}

command::CommandPtr UpdateVNI(const UpdateTexts& t) {
  return ValueForm<::network::UpdateVNI>("vni", t, &NetworksClient::UpdateVNI, &::network::UpdateVNI::set_vni);
}

command::CommandPtr UpdateVLANs(const UpdateTexts& t) {
  auto leaf = Form<::network::AddRemoveVLANs>("vlans", t, &NetworksClient::AddRemoveVLANs);
  leaf.flags.push_back({"add", "a", FlagKind::kString, "", "List of VLAN IDs (comma separated)"});
  leaf.flags.push_back({"remove", "r", FlagKind::kString, "", "List of VLAN IDs (comma separated)"});
  // --add and --remove share one one_required group here; the VTEP form declares no such group.
  leaf.groups.one_required = {{"add", "remove"}};
  leaf.request = [](const Input& in) {
    ::network::AddRemoveVLANs r;
    std::string id = utils::CanonicalID(in);
    // Both lists are read on every run; an absent flag is an empty list.
    auto add = common::utils::ParseStringToUint32(in.Text("add"));
    auto del = common::utils::ParseStringToUint32(in.Text("remove"));
    r.set_network_uuid(id);
    // Parsed ids go to to_add and to_del in the order ParseStringToUint32 returns them.
    for (uint32_t v : add) r.add_to_add(v);
    for (uint32_t v : del) r.add_to_del(v);
    return r;
  };
  PrintListForm(leaf, t);
  return utils::Object(std::move(leaf));
}

command::CommandPtr UpdateVTEPs(const UpdateTexts& t) {
  auto leaf = Form<::network::AddRemoveVTEPs>("vteps", t, &NetworksClient::AddRemoveVTEPs);
  leaf.flags.push_back({"add", "a", FlagKind::kString, "", "Comma separated list of VTEP IPs to add"});
  leaf.flags.push_back({"remove", "r", FlagKind::kString, "", "Comma separated list of VTEP IPs to remove"});
  leaf.request = [](const Input& in) {
    ::network::AddRemoveVTEPs r;
    r.set_network_uuid(utils::CanonicalID(in));
    // A given flag is split as typed: an empty value is one empty item.
    auto split = [&](const char* flag, google::protobuf::RepeatedPtrField<std::string>* to) {
      if (!in.Changed(flag)) return;
      const std::string& text = in.Text(flag);
      if (text.empty()) {
        to->Add("");
        return;
      }
      for (auto& item : utils::SplitCommas(text)) to->Add(std::move(item));
    };
    split("add", r.mutable_to_add());
    split("remove", r.mutable_to_del());
    return r;
  };
  PrintListForm(leaf, t);
  return utils::Object(std::move(leaf));
}

}  // namespace corvane::handler::cli::networks::blocks
