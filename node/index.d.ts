// Type declarations of the dvmux package.
/// <reference types="node" />

export interface IDisposable { dispose(): void; }
export interface IEvent<T> { (listener: (e: T) => any): IDisposable; }

export interface IPtyForkOptions {
  /** Terminal name: the program's TERM. */
  name?: string;
  cols?: number;
  rows?: number;
  cwd?: string;
  /** Entries added to the daemon's environment for the program. */
  env?: { [key: string]: string | undefined };
  /** "utf8" (default): onData gives strings; null: Buffers. */
  encoding?: BufferEncoding | null;
  /** A daemon name, a socket path or ssh://[USER@]HOST[:PORT][/NAME-OR-PATH]; DVMUX_DAEMON, else "daemon". */
  daemon?: string;
}

export interface IPty {
  /** 0 until `ready` has resolved. */
  readonly pid: number;
  readonly cols: number;
  readonly rows: number;
  readonly process: string;
  /** The daemon's session the program runs in. */
  readonly session: string;
  /** Resolves once the program runs and its output is followed; rejects when it could not start. */
  readonly ready: Promise<void>;
  readonly onData: IEvent<string | Buffer>;
  readonly onExit: IEvent<{ exitCode: number; signal?: number }>;
  write(data: string | Buffer): void;
  resize(columns: number, rows: number): void;
  kill(signal?: string): void;
  pause(): void;
  resume(): void;
  /** Drops every listener and ends the program's session. */
  dispose(): void;
}

export function spawn(file: string, args?: string[] | string, options?: IPtyForkOptions): IPty;
export function spawnAsync(file: string, args?: string[] | string, options?: IPtyForkOptions): Promise<IPty>;
export function socketPath(daemon?: string): string;

export class DvmuxError extends Error { reply?: any; }
export class DvmuxTimeout extends DvmuxError {}

export interface SessionOptions {
  cols?: number; rows?: number; cwd?: string; env?: Record<string, string>;
  /** A program and its arguments, run without a shell. */
  argv?: string[];
  emulation?: 'basic' | 'xterm';
  shellIntegration?: boolean;
}

export interface WaitResult {
  condition: 'text' | 'regex' | 'change' | 'exit' | 'quiet';
  version: number; line: number | null; column: number | null; match: string | null;
  exit_status: number | null;
  /** The child's exit code; null while it runs or after a signal. */
  exit_code?: number | null;
  /** The signal that ended the child ("INT", "KILL"...); null while it runs or after an exit. */
  signal?: string | null;
}

export interface RunResult {
  /** exitCode is the status the shell reported (a signal reads as 128 + N, as exit(128 + N)
   * does); signal is null for a command, whose shell cannot tell. */
  output: string; exitCode: number | null; signal: string | null; exitStatus: number | null; durationMs: number;
}

export interface Subscription extends AsyncIterableIterator<any> {
  /** A request line on the subscription's connection; its reply comes among the events. */
  send(request: object): void;
  close(): void;
}

export class Client {
  readonly path: string;
  request(cmd: string, members?: object, waitMs?: number): Promise<any>;
  ping(): Promise<boolean>;
  sessions(): Promise<Session[]>;
  session(name: string): Session;
  newSession(name: string, options?: SessionOptions): Promise<Session>;
  /** Ends what the client holds (the ssh process of an ssh:// address). */
  close(): void;
}

export class Session {
  readonly client: Client;
  readonly name: string;
  exists(): Promise<boolean>;
  kill(): Promise<any>;
  setSize(cols: number, rows: number): Promise<any>;
  windows(): Promise<Window[]>;
  window(index?: number): Window;
  newWindow(options?: { name?: string; command?: string; argv?: string[]; cwd?: string; env?: Record<string, string>; select?: boolean }): Promise<Window>;
  pane(id?: number, window?: number): Pane;
  subscribe(options?: SubscribeOptions): Subscription;
}

export class Window {
  readonly session: Session;
  readonly index: number;
  panes(): Promise<Pane[]>;
  pane(id?: number): Pane;
  select(): Promise<any>;
  kill(): Promise<any>;
  split(options?: { horizontal?: boolean; command?: string; argv?: string[]; cwd?: string; env?: Record<string, string> }): Promise<Pane>;
}

export interface SubscribeOptions { raw?: boolean; lossless?: boolean; history?: number; palette?: boolean; clipboard?: boolean; }

export class Pane {
  readonly session: Session;
  readonly window: number;
  readonly id: number;
  sendKeys(keys: string, options?: { literal?: boolean }): Promise<number>;
  write(data: string | Buffer): Promise<number>;
  capture(options?: { format?: 'text' | 'ansi' | 'html' | 'svg' | 'json'; start?: number; end?: number; strip?: boolean; join?: boolean }): Promise<any>;
  info(): Promise<any>;
  signal(signal: string | number): Promise<any>;
  kill(options?: { signal?: string }): Promise<any>;
  respawn(options?: { argv?: string[]; cwd?: string; env?: Record<string, string> }): Promise<any>;
  mouse(event?: { action?: string; button?: number; x?: number; y?: number; mods?: string[] }): Promise<number>;
  /** Seconds for quiet and timeout. */
  waitFor(options?: { text?: string; regex?: string; patterns?: string[]; after?: number; stream?: boolean; quiet?: number; exit?: boolean; since?: number; timeout?: number }): Promise<WaitResult>;
  run(command: string, options?: { timeout?: number }): Promise<RunResult>;
  subscribe(options?: SubscribeOptions): Subscription;
  /** Follows the output from now on; expect() keeps the offset past each match. */
  expecter(): Expecter;
}

export class Expecter {
  readonly ready: Promise<any>;
  expect(pattern: string | RegExp, options?: { timeout?: number }): Promise<string | RegExpExecArray>;
  close(): void;
}

export function connect(options?: { daemon?: string; start?: boolean }): Promise<Client>;
