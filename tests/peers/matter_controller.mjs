// A Matter controller (matter.js from the npm registry) against the chip. Its fabric and the nodes it
// commissioned live in MATTER_STORAGE_PATH, so one run can commission and a later one find the node again.
// --steps picks what this run does:
//   all          discover the chip by DNS-SD, refuse a wrong passcode, commission with the right one, read
//                Basic Information, toggle On/Off on endpoint 1 and wait for a switch change the host makes
//                to come in by subscription ("WAIT host-switch VALUE" asks the test script to make it);
//   commission   discover and commission only (with --pairing-code: a window another admin opened);
//   reconnect    reach the node commissioned earlier over CASE, without commissioning; print its OnOff
//                (--expect-onoff on|off checks it);
//   open-window  open an enhanced commissioning window on that node and print "WINDOW <manual code>";
//   remove       remove this controller's fabric from that node.
// Each step prints one line, "STEP name: ok ..." or "FAIL name: why"; the exit status is 0 only when
// every step passed.
//
//   MATTER_STORAGE_PATH=DIR [MATTER_MDNS_NETWORKINTERFACE=IFACE] [MATTER_DEBUG=1] node matter_controller.mjs
//        [--discriminator 3840 --passcode 20202021 | --pairing-code MANUAL] [--wrong-passcode N]
//        [--steps all|commission|reconnect|open-window|remove] [--expect-onoff on|off] [--label TEXT]
//        [--timeout SECONDS]
import { Environment, Logger, LogLevel } from "@matter/main";
import "@matter/main/platform";
import { BasicInformation, GeneralCommissioning, OnOff } from "@matter/main/clusters";
import { ManualPairingCodeCodec } from "@matter/main/types";
import { CommissioningController } from "@project-chip/matter.js";

const args = Object.fromEntries(
    process.argv
        .slice(2)
        .reduce((pairs, arg, i, all) => (arg.startsWith("--") ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const pairing = args["pairing-code"] !== undefined ? ManualPairingCodeCodec.decode(args["pairing-code"]) : undefined;
const discriminator = Number(args.discriminator ?? 3840);
const passcode = pairing ? pairing.passcode : Number(args.passcode);
const expectOnOff = args["expect-onoff"];
const wrongPasscode = args["wrong-passcode"] !== undefined ? Number(args["wrong-passcode"]) : undefined;
const steps = args.steps ?? "all";
const timeoutMs = Number(args.timeout ?? 60) * 1000;

const needsCode = steps === "all" || steps === "commission";
if (needsCode && !Number.isInteger(passcode)) {
    console.error("matter_controller: --passcode N or --pairing-code CODE is required (zoz-host matter commission prints it)");
    process.exit(2);
}

Logger.defaultLogLevel = process.env.MATTER_DEBUG ? LogLevel.DEBUG : LogLevel.WARN;
const environment = Environment.default;

let failed = false;
function ok(step, detail = "") {
    console.log(`STEP ${step}: ok${detail ? " " + detail : ""}`);
}
function fail(step, why) {
    failed = true;
    console.log(`FAIL ${step}: ${why}`);
}
function within(ms, promise, what) {
    let timer;
    return Promise.race([
        promise.finally(() => clearTimeout(timer)),
        new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms / 1000} s`)), ms);
        }),
    ]);
}
const reason = error => (error instanceof Error ? error.message.split("\n")[0] : String(error));

const controller = new CommissioningController({
    environment: { environment, id: "zoz-peer" },
    autoConnect: false,
    // Each controller's fabric needs a label of its own on the node.
    adminFabricLabel: args.label ?? "zoz peer test",
});

function commissioningOptions(code) {
    return {
        commissioning: {
            regulatoryLocation: GeneralCommissioning.RegulatoryLocationType.IndoorOutdoor,
            regulatoryCountryCode: "XX",
        },
        discovery: {
            identifierData: pairing ? { shortDiscriminator: pairing.shortDiscriminator } : { longDiscriminator: discriminator },
            discoveryCapabilities: { onIpNetwork: true },
        },
        passcode: code,
    };
}

// The one node this controller commissioned in an earlier run, connected over CASE.
async function storedNode() {
    const nodes = controller.getCommissionedNodes();
    if (nodes.length !== 1) throw new Error(`the controller's storage holds ${nodes.length} nodes, not 1`);
    const node = await controller.getNode(nodes[0]);
    // Known from storage is not reached: wait for the CASE session and the subscription.
    const connected = node.isConnected ? Promise.resolve() : new Promise(resolve => node.events.stateChanged.on(() => node.isConnected && resolve()));
    node.connect();
    await within(timeoutMs, connected, "connecting over CASE");
    return node;
}

async function reconnect() {
    const started = performance.now();
    const node = await storedNode();
    const onOff = node.getDeviceById(1)?.getClusterClient(OnOff.Cluster);
    if (!onOff) throw new Error("endpoint 1 has no On/Off cluster");
    const value = (await onOff.getOnOffAttribute(true, false)) ? "on" : "off";
    if (expectOnOff !== undefined && value !== expectOnOff) throw new Error(`the light is ${value}, not ${expectOnOff}`);
    ok("reconnect", `over CASE in ${Math.round(performance.now() - started)} ms, light ${value}`);
    await node.disconnect();
}

async function openWindow() {
    const node = await storedNode();
    const { manualPairingCode } = await node.openEnhancedCommissioningWindow(300);
    console.log(`WINDOW ${manualPairingCode}`);
    ok("open-window");
    await node.disconnect();
}

async function remove() {
    const node = await storedNode();
    await node.decommission();
    ok("remove");
}

async function main() {
    await controller.start();
    const single = { reconnect, "open-window": openWindow, remove }[steps];
    if (single) {
        try {
            await single();
        } catch (error) {
            fail(steps, reason(error));
        }
        return;
    }

    // Discovery: the commissionable service with our long discriminator and its TXT record.
    try {
        const found = await within(
            timeoutMs,
            controller.discoverCommissionableDevices(
                pairing ? { shortDiscriminator: pairing.shortDiscriminator } : { longDiscriminator: discriminator },
                { onIpNetwork: true },
                undefined,
                15,
            ),
            "discovery",
        );
        const device = found.find(d => (pairing ? Number(d.D) >> 8 === pairing.shortDiscriminator : Number(d.D) === discriminator));
        if (!device) throw new Error(`no commissionable node with discriminator ${pairing ? "(short) " + pairing.shortDiscriminator : discriminator} answered`);
        const addresses = device.addresses.map(a => `${a.ip}:${a.port}`).join(",");
        ok("discover", `instance=${device.deviceIdentifier} D=${device.D} VP=${device.VP} CM=${device.CM} at ${addresses}`);
    } catch (error) {
        fail("discover", reason(error));
        return;
    }

    // A wrong passcode: PASE fails, and cleanly (the node stays commissionable).
    if (wrongPasscode !== undefined) {
        try {
            await within(timeoutMs, controller.commissionNode(commissioningOptions(wrongPasscode)), "PASE with the wrong passcode");
            fail("wrong-passcode", "commissioning succeeded with the wrong passcode");
            return;
        } catch (error) {
            ok("wrong-passcode", `refused: ${reason(error)}`);
        }
    }

    let nodeId;
    const started = performance.now();
    try {
        nodeId = await within(timeoutMs, controller.commissionNode(commissioningOptions(passcode)), "commissioning");
        ok("commission", `node ${nodeId} in ${Math.round(performance.now() - started)} ms`);
    } catch (error) {
        fail("commission", reason(error));
        return;
    }
    if (steps === "commission") return;

    const node = await controller.getNode(nodeId);
    node.connect();
    if (!node.initialized) await within(timeoutMs, node.events.initialized, "connecting over CASE");
    ok("connect", `subscription every ${node.currentSubscriptionIntervalSeconds ?? "?"} s`);

    try {
        const basic = node.getRootClusterClient(BasicInformation.Cluster);
        if (!basic) throw new Error("the root endpoint has no Basic Information cluster");
        const vendor = await basic.getVendorNameAttribute();
        const vendorId = await basic.getVendorIdAttribute();
        const product = await basic.getProductNameAttribute();
        const productId = await basic.getProductIdAttribute();
        const version = await basic.getSoftwareVersionStringAttribute();
        ok("basic-information", `vendor="${vendor}" (${vendorId}) product="${product}" (${productId}) software="${version}"`);
    } catch (error) {
        fail("basic-information", reason(error));
    }

    const light = node.getDeviceById(1);
    const onOff = light?.getClusterClient(OnOff.Cluster);
    if (!onOff) {
        fail("on-off", "endpoint 1 has no On/Off cluster");
        return;
    }
    const reports = [];
    let waiting;
    onOff.addOnOffAttributeListener(value => {
        reports.push(value);
        if (waiting && value === waiting.value) waiting.resolve();
    });
    try {
        for (let i = 0; i < 2; i++) {
            const before = await onOff.getOnOffAttribute(true, false);
            await onOff.toggle();
            const after = await onOff.getOnOffAttribute(true, false);
            if (after === before) throw new Error(`toggle left the light ${after ? "on" : "off"}`);
            ok("toggle", `${before ? "on" : "off"} -> ${after ? "on" : "off"}`);
        }
    } catch (error) {
        fail("toggle", reason(error));
        return;
    }

    // The host sets the switch; the subscription must report it.
    try {
        const current = await onOff.getOnOffAttribute(true, false);
        const wanted = !current;
        const cached = () => onOff.getOnOffAttribute(false);
        const until = (condition, ms, what) =>
            within(
                ms,
                new Promise(resolve => {
                    const poll = setInterval(async () => {
                        if (await condition()) {
                            clearInterval(poll);
                            resolve();
                        }
                    }, 100);
                }),
                what,
            );
        // First the subscription's view catches up with the toggles (the last one is reported after
        // the minimum interval), so from here on only the host's switch can change it.
        await until(async () => (await cached()) === current, 15000, "the subscription's report of the last toggle");
        // The listener, or the node's cached value: a report that matter.js files as "unchanged"
        // after a resubscription updates the cache without calling the listener.
        const reported = Promise.race([
            new Promise(resolve => (waiting = { value: wanted, resolve })),
            until(async () => (await cached()) === wanted, 30000, "the subscription report of the host's switch"),
        ]);
        console.log(`WAIT host-switch ${wanted ? "on" : "off"}`);
        await within(30000, reported, "the subscription report of the host's switch");
        ok("host-switch", `reported ${wanted ? "on" : "off"}`);
    } catch (error) {
        fail("host-switch", reason(error));
    }
    await node.disconnect();
}

try {
    await main();
} catch (error) {
    fail("controller", reason(error));
} finally {
    await controller.close().catch(() => {});
}
console.log(failed ? "RESULT fail" : "RESULT pass");
process.exit(failed ? 1 : 0);
