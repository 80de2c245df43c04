// Command line: npx tsx src/main.ts [--port 8443] [--control-port N] [--host localhost] [--demo] [--state DIR]
//   [--media [--media-port N]]
// Prints one line "service ready {json}" with the ports and the certificate fingerprint.
import { pathToFileURL } from "node:url";
import { startMediaServer, type MediaServer } from "./media/server";
import { startService, type ServiceOptions } from "./service";

export { startService } from "./service";
export { startMediaServer } from "./media/server";
export type { MediaServer, MediaServerOptions } from "./media/server";
export type { RunningService, ServiceControl, ServiceOptions, ServiceState } from "./service";
export { remoteControl } from "./remote";

interface CommandLine extends ServiceOptions {
  /** Start a media server beside the service, on this port (0: a free one). */
  mediaPort?: number;
}

function parseArgs(argv: string[]): CommandLine {
  const options: CommandLine = { port: 8443, controlPort: 0 };
  const number = (flag: string, value: string | undefined) => {
    const n = Number(value);
    if (!Number.isInteger(n) || n < 0 || n > 65535) throw new Error(`${flag} needs a port number`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    switch (flag) {
      case "--port":
        options.port = number(flag, argv[++i]);
        break;
      case "--control-port":
        options.controlPort = number(flag, argv[++i]);
        break;
      case "--host":
        options.host = argv[++i];
        break;
      case "--media":
        options.mediaPort ??= 0;
        break;
      case "--media-port":
        options.mediaPort = number(flag, argv[++i]);
        break;
      case "--demo":
        options.demo = true;
        break;
      case "--state":
        options.stateDir = argv[++i];
        if (!options.stateDir) throw new Error("--state needs a folder");
        break;
      default:
        throw new Error(`unknown argument ${flag}`);
    }
  }
  options.demoPassword = process.env.ZORVANE_DEMO_PASSWORD || undefined;
  return options;
}

async function main(): Promise<void> {
  const options = parseArgs(process.argv.slice(2));
  let media: MediaServer | undefined;
  if (options.mediaPort !== undefined) media = await startMediaServer({ port: options.mediaPort });
  const service = await startService({ ...options, media });
  const { port, controlPort, fingerprint, demoPassword } = service;
  console.log(`service ready ${JSON.stringify({ port, controlPort, fingerprint, mediaPort: media?.port ?? null })}`);
  if (demoPassword) console.log(`demo sign-in: user "demo", password "${demoPassword}"`);
  const stop = () => void Promise.all([service.stop(), media?.stop()]).then(() => process.exit(0));
  process.once("SIGINT", stop);
  process.once("SIGTERM", stop);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((error: unknown) => {
    console.error(error instanceof Error ? error.message : error);
    process.exit(1);
  });
}
