# Shared by the relay's namespace test and its benchmark: a server
# namespace on the uplink, a relay namespace, and client namespaces on the
# downlinks. Every name carries a per-run prefix, so runs never collide, and
# only namespaces this run made are ever touched.

relay_ns_setup() {  # <prefix> <number of client namespaces>
  local p=$1 n=$2 i
  NS_S=${p}s NS_R=${p}r
  ip netns add "$NS_S"
  ip netns add "$NS_R"
  CREATED_NS+=("$NS_S" "$NS_R")
  ip -n "$NS_R" link add u0 type veth peer name s0 netns "$NS_S"
  ip -n "$NS_S" addr add 10.0.0.1/24 dev s0
  ip -n "$NS_R" addr add 10.0.0.2/24 dev u0
  for ns in "$NS_S" "$NS_R"; do ip -n "$ns" link set lo up; done
  ip -n "$NS_S" link set s0 up
  ip -n "$NS_R" link set u0 up
  ip -n "$NS_S" route add 10.1.0.0/16 via 10.0.0.2
  for i in $(seq 1 "$n"); do
    local c=${p}c$i
    ip netns add "$c"
    CREATED_NS+=("$c")
    ip -n "$NS_R" link add d$i type veth peer name c$i netns "$c"
    ip -n "$NS_R" addr add 10.1.$i.1/24 dev d$i
    ip -n "$NS_R" link set d$i up
    ip -n "$c" link set lo up
    ip -n "$c" link set c$i up
  done
  ip netns exec "$NS_R" sysctl -qw net.ipv4.ip_forward=1
  # No neighbour entry for the server is made here: the relay must have it
  # resolved itself.
}

relay_neigh_flush() {
  ip -n "$NS_R" neigh flush all
  ip -n "$NS_S" neigh flush all
}

relay_ns_cleanup() {
  local pid ns
  for pid in "${STARTED_PIDS[@]:-}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "${STARTED_PIDS[@]:-}"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  done
  for ns in "${CREATED_NS[@]:-}"; do
    [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null || true
  done
}

# dhcpd config: one shared network behind the relay; the pool of network i
# admits only requests whose option 82 circuit id is uuid i.
relay_dhcpd_conf() {  # <file> <uuid hex with colons>...
  local f=$1 i=1 u
  shift
  {
    echo "authoritative; ping-check false; default-lease-time 600; max-lease-time 600;"
    for u in "$@"; do echo "class \"net$i\" { match if option agent.circuit-id = $u; }"; i=$((i + 1)); done
    # The uplink's subnet holds the relay's giaddr, so it belongs to the
    # shared network that the pools are in.
    echo "shared-network relayed {"
    echo "  subnet 10.0.0.0 netmask 255.255.255.0 { }"
    i=1
    for u in "$@"; do
      echo "  subnet 10.1.$i.0 netmask 255.255.255.0 { option routers 10.1.$i.1;"
      echo "    pool { allow members of \"net$i\"; range 10.1.$i.100 10.1.$i.200; } }"
      i=$((i + 1))
    done
    echo "}"
  } >"$f"
}

wait_for() {  # <seconds> <command...>
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}
