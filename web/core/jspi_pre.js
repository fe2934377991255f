// Linked at the head of kaviro_core_jspi.js, the core built without
// Asyncify for browsers with JavaScript Promise Integration. The engine
// suspends the write procedure where it waits on one of the page's promises
// (the imports named __asyncjs__*, the link's open, read, send and pause)
// and resumes it where it stopped; kaviro_write returns a promise of its
// result. Only kaviro_write may wait: the other exports stay synchronous.

// The waiting imports' bodies hand their promise to Asyncify.handleAsync;
// here it goes to the engine as it is.
var Asyncify = { handleAsync: (start) => start() };

Module['instantiateWasm'] = (imports, receiveInstance) => {
  const env = Object.assign({}, imports['env']);
  Object.keys(env).forEach((name) => {
    if (name.startsWith('__asyncjs__')) env[name] = new WebAssembly.Suspending(env[name]);
  });
  WebAssembly.instantiate(Module['wasmBinary'], Object.assign({}, imports, { 'env': env })).then((result) => {
    const exports = Object.assign({}, result.instance.exports);
    exports['kaviro_write'] = WebAssembly.promising(exports['kaviro_write']);
    receiveInstance({ 'exports': exports }, result.module);
  }, (reason) => abort(reason));
  return {};
};
