#!/usr/bin/python3
"""The Python IDL's side of the access layer's benchmark.

usage: idl_bench.py ENDPOINT SCHEMA COUNT

Creates COUNT internal ports on bridge br0 and deletes them again, one
transaction each that raises next_cfg and waits until ovs-vswitchd reports
it applied (cur_cfg), the way ovs-vsctl waits. Prints one JSON object with
the seconds each create and each delete took.
"""
import json
import sys
import time

import ovs.db.idl as idl_mod
import ovs.poller


def main():
    endpoint, schema, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    helper = idl_mod.SchemaHelper(location=schema)
    helper.register_columns("Open_vSwitch", ["bridges", "next_cfg", "cur_cfg"])
    helper.register_columns("Bridge", ["name", "ports"])
    helper.register_columns("Port", ["name", "interfaces"])
    helper.register_columns("Interface", ["name", "type"])
    idl = idl_mod.Idl(endpoint, helper)

    def run_until(done):
        while True:
            idl.run()
            if done():
                return
            poller = ovs.poller.Poller()
            idl.wait(poller)
            poller.block()

    def root():
        return next(iter(idl.tables["Open_vSwitch"].rows.values()))

    def bridge():
        for b in idl.tables["Bridge"].rows.values():
            if b.name == "br0":
                return b
        return None

    run_until(lambda: idl.has_ever_connected() and idl.tables["Open_vSwitch"].rows and bridge() is not None)

    def commit(build):
        txn = idl_mod.Transaction(idl)
        build(txn)
        root().increment("next_cfg")
        status = txn.commit_block()
        if status not in (idl_mod.Transaction.SUCCESS, idl_mod.Transaction.UNCHANGED):
            raise SystemExit(f"idl_bench: transaction failed: {status} {txn.get_error()}")
        target = txn.get_increment_new_value()
        run_until(lambda: root().cur_cfg >= target)

    times = {"create": [], "delete": []}
    ports = []
    for i in range(count):
        name = f"c{i}"
        start = time.monotonic()

        def create(txn, name=name):
            iface = txn.insert(idl.tables["Interface"])
            iface.name = name
            iface.type = "internal"
            port = txn.insert(idl.tables["Port"])
            port.name = name
            port.interfaces = [iface]
            bridge().addvalue("ports", port)
            ports.append(port.uuid)

        commit(create)
        times["create"].append(time.monotonic() - start)
    for i in range(count):
        start = time.monotonic()

        def delete(txn, i=i):
            port = None
            for p in idl.tables["Port"].rows.values():
                if p.name == f"c{i}":
                    port = p
                    break
            bridge().delvalue("ports", port)
            port.delete()

        commit(delete)
        times["delete"].append(time.monotonic() - start)
    idl.close()
    json.dump(times, sys.stdout)


if __name__ == "__main__":
    main()
