import type { OperationDescriptor, ValueSchema, ValueType } from "../types";
import { BUILTIN_OPERATIONS } from "../operations.generated";

export function schema(valueType: ValueType, title: string, required = true): ValueSchema {
  return { value_type: valueType, title, description: "", required, default: null, secret: false };
}

/** The built-in operations as the back end describes them, each a copy of its own. */
export function builtInCatalogue(): OperationDescriptor[] {
  return BUILTIN_OPERATIONS.map((o) => structuredClone(o.descriptor));
}
