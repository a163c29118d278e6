// The same package imported as an ES module: default and named imports, typed alike.
import tessaryn, { middleware, sinks, evaluateRequest, BlockedError, type RequestReading } from 'tessaryn';

const guard = middleware({ mode: 'monitor', log: false });
const reading: RequestReading = evaluateRequest({ url: '/' });
reading.free();
sinks.install();
const same: boolean = tessaryn.middleware === middleware && guard.mode === 'monitor' && BlockedError.name === 'BlockedError';
void same;
